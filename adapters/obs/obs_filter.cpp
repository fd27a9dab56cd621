// One filter instance: an effect object of its module, fed with the picture of whatever the
// filter is put on. OBS calls asynchronous filters only for sources whose frames are in memory, so
// this one is a video-render filter: it draws its target into a BGRA texture, brings that to
// memory through a staging surface, runs the effect on it, uploads the result and draws it. The
// textures and the staging surface are made once per size and the effect's pictures are reused:
// a frame costs one read back and one upload and takes no memory.
#include <graphics/graphics.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "obs_filter.h"

namespace lumov::obs {
namespace {

constexpr size_t kPixelBytes = 4;

struct Filter {
  obs_source_t* context = nullptr;
  const FilterType* type = nullptr;
  std::unique_ptr<host::HostedEffect> effect;
  // The effect's parameters by the controls' order.
  std::vector<host::Parameter*> parameters;

  // Written by OBS's settings (any thread), read by the render (the graphics thread).
  std::mutex settingsLock;
  std::vector<double> values;
  double clipSeconds = kDefaultClipSeconds;
  AtEnd atEnd = AtEnd::Stop;

  // The graphics thread's.
  gs_texrender_t* target = nullptr;
  gs_stagesurf_t* staging = nullptr;
  gs_texture_t* result = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  bool refusalReported = false;
  // HotspotMove's clip: the frames drawn since it began, counted once per output frame however
  // often the source is drawn in it (a preview and the program).
  std::atomic<bool> clipRestarts{true};
  uint64_t lastFrameTime = 0;
  int64_t framesDrawn = 0;

  ~Filter() {
    if (target == nullptr) return;
    obs_enter_graphics();
    gs_texrender_destroy(target);
    DropSurfaces();
    obs_leave_graphics();
  }

  void DropSurfaces() {
    if (staging != nullptr) gs_stagesurface_destroy(staging);
    if (result != nullptr) gs_texture_destroy(result);
    staging = nullptr;
    result = nullptr;
  }
};

const char* NameOf(const Filter& filter) {
  return obs_source_get_name(filter.context);
}

// The clip length in frames of `seconds` at the output's frame rate.
int64_t FramesOf(double seconds, const obs_video_info& video) {
  return std::max<int64_t>(std::llround(seconds * video.fps_num / video.fps_den), 1);
}

// Textures and the staging surface for pictures of this size, made when the size changes.
bool MakeSurfaces(Filter& filter, uint32_t width, uint32_t height) {
  if (filter.result != nullptr && filter.width == width && filter.height == height) return true;
  filter.DropSurfaces();
  if (filter.target == nullptr) filter.target = gs_texrender_create(GS_BGRA, GS_ZS_NONE);
  if (filter.target == nullptr) return false;
  filter.staging = gs_stagesurface_create(width, height, GS_BGRA);
  filter.result = gs_texture_create(width, height, GS_BGRA, 1, nullptr, GS_DYNAMIC);
  filter.width = width;
  filter.height = height;
  if (filter.staging != nullptr && filter.result != nullptr) return true;
  filter.DropSurfaces();
  return false;
}

// Draws the filter's target, as it would be drawn without the filter, into the BGRA texture.
bool DrawTarget(Filter& filter) {
  gs_texrender_reset(filter.target);
  if (!gs_texrender_begin(filter.target, filter.width, filter.height)) return false;
  vec4 clear{};
  gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
  gs_ortho(0.0f, float(filter.width), 0.0f, float(filter.height), -100.0f, 100.0f);
  // Onto nothing, a picture drawn over it is itself, its alpha included; sources drawn in layers
  // (scenes) blend theirs as OBS does everywhere.
  gs_blend_state_push();
  gs_enable_blending(true);
  gs_blend_function(GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
  // Draws a source with its own effect loop, whether it draws itself, takes the default effect
  // or has its frames in memory.
  obs_source_skip_video_filter(filter.context);
  gs_blend_state_pop();
  gs_texrender_end(filter.target);
  return true;
}

// Draws `texture` at its size as a filter's result is drawn, in the non-linear values the filter
// works on.
void DrawResult(gs_texture_t* texture, uint32_t width, uint32_t height) {
  gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
  gs_eparam_t* image = gs_effect_get_param_by_name(effect, "image");
  const bool linear = gs_get_linear_srgb();
  const bool previous = gs_framebuffer_srgb_enabled();
  gs_enable_framebuffer_srgb(linear);
  if (linear)
    gs_effect_set_texture_srgb(image, texture);
  else
    gs_effect_set_texture(image, texture);
  gs_technique_t* technique = gs_effect_get_technique(effect, "Draw");
  const size_t passes = gs_technique_begin(technique);
  for (size_t i = 0; i < passes; ++i) {
    gs_technique_begin_pass(technique, i);
    gs_draw_sprite(texture, 0, width, height);
    gs_technique_end_pass(technique);
  }
  gs_technique_end(technique);
  gs_enable_framebuffer_srgb(previous);
}

// The parameters' values and HotspotMove's clip timing for this frame.
void SetParameters(Filter& filter) {
  double clipSeconds = 0.0;
  AtEnd atEnd = AtEnd::Stop;
  {
    std::lock_guard lock(filter.settingsLock);
    for (size_t i = 0; i < filter.parameters.size(); ++i)
      filter.parameters[i]->SetValue(filter.values[i]);
    clipSeconds = filter.clipSeconds;
    atEnd = filter.atEnd;
  }
  // The output's frame rate, which the user may change while the filter lives.
  obs_video_info video{};
  if (!filter.type->playsClip || !obs_get_video_info(&video) || video.fps_den == 0) return;
  const uint64_t frameTime = obs_get_video_frame_time();
  if (filter.clipRestarts.exchange(false)) {
    filter.framesDrawn = 0;
  } else if (frameTime != filter.lastFrameTime) {
    ++filter.framesDrawn;
  }
  filter.lastFrameTime = frameTime;
  const int64_t clipFrames = FramesOf(clipSeconds, video);
  host::EffectInstance& instance = filter.effect->Instance();
  instance.Parameters().SetClipTiming(
      host::ClipTimingFor(clipFrames, video.fps_num, video.fps_den));
  instance.Position().Set(int32_t(ClipPosition(filter.framesDrawn, clipFrames, atEnd)));
}

// Runs the effect on the target's picture in `pixels` and writes the result into `upload`, which
// holds the picture already: a picture the effect refuses is drawn as it is, said once in the log.
void Process(Filter& filter, const uint8_t* pixels, uint32_t stride, uint8_t* upload,
             uint32_t uploadStride) {
  host::HostedEffect& effect = *filter.effect;
  int32_t code = kResultOk;
  if (effect.SetInput(pixels, stride, host::PixelOrder::Bgra, filter.width, filter.height, {}) &&
      (code = effect.Render()) == kResultOk &&
      effect.WriteOutput(pixels, stride, upload, uploadStride, host::PixelOrder::Bgra))
    return;
  // Drawn unchanged.
  for (uint32_t y = 0; y < filter.height; ++y)
    std::memcpy(upload + size_t(y) * uploadStride, pixels + size_t(y) * stride,
                filter.width * kPixelBytes);
  if (filter.refusalReported) return;
  filter.refusalReported = true;
  blog(LOG_WARNING, "[lumov-obs] '%s': %s refused a picture of %ux%u (code %d): drawn unchanged",
       NameOf(filter), effect.Path().c_str(), filter.width, filter.height, int(code));
}

}  // namespace

void* CreateFilter(obs_data_t* settings, obs_source_t* context, const FilterType& type) {
  try {
    std::string error;
    auto effect = host::HostedEffect::Load(type.moduleFile, EffectFolders(), &error);
    if (!effect) {
      blog(LOG_ERROR, "[lumov-obs] '%s': %s", obs_source_get_name(context), error.c_str());
      return nullptr;
    }
    auto filter = std::make_unique<Filter>();
    filter->context = context;
    filter->type = &type;
    for (const Control& control : type.controls) {
      host::Parameter* parameter = effect->Instance().Parameters().Find(control.index);
      if (parameter == nullptr) {
        blog(LOG_ERROR, "[lumov-obs] '%s': %s no longer declares \"%s\"",
             obs_source_get_name(context), effect->Path().c_str(), control.label.c_str());
        return nullptr;
      }
      filter->parameters.push_back(parameter);
    }
    filter->values.resize(filter->parameters.size());
    filter->effect = std::move(effect);
    UpdateFilter(filter.get(), settings);
    return filter.release();
  } catch (const std::bad_alloc&) {
    blog(LOG_ERROR, "[lumov-obs] '%s': out of memory", obs_source_get_name(context));
    return nullptr;
  }
}

void DestroyFilter(void* data) {
  delete static_cast<Filter*>(data);
}

void UpdateFilter(void* data, obs_data_t* settings) {
  auto& filter = *static_cast<Filter*>(data);
  const std::vector<Control>& controls = filter.type->controls;
  std::lock_guard lock(filter.settingsLock);
  for (size_t i = 0; i < controls.size(); ++i) {
    const char* key = controls[i].key.c_str();
    double value = 0.0;
    switch (controls[i].kind) {
      case ParameterKind::Real:
        value = obs_data_get_double(settings, key);
        break;
      case ParameterKind::Integer:
      case ParameterKind::Choice:
        value = double(obs_data_get_int(settings, key));
        break;
      case ParameterKind::OnOff:
        value = obs_data_get_bool(settings, key) ? 1.0 : 0.0;
        break;
    }
    filter.values[i] = host::HoldToRange(*filter.parameters[i], value);
  }
  if (filter.type->playsClip) {
    const double seconds = obs_data_get_double(settings, kClipSeconds);
    filter.clipSeconds = std::isfinite(seconds)
                             ? std::clamp(seconds, kMinClipSeconds, kMaxClipSeconds)
                             : kDefaultClipSeconds;
    const long long atEnd = obs_data_get_int(settings, kAtEnd);
    filter.atEnd = atEnd >= 0 && atEnd <= static_cast<long long>(AtEnd::BackAndForth)
                       ? static_cast<AtEnd>(atEnd)
                       : AtEnd::Stop;
  }
}

void RestartClip(void* data) {
  static_cast<Filter*>(data)->clipRestarts = true;
}

void RenderFilter(void* data) {
  auto& filter = *static_cast<Filter*>(data);
  obs_source_t* target = obs_filter_get_target(filter.context);
  const uint32_t width = target != nullptr ? obs_source_get_base_width(target) : 0;
  const uint32_t height = target != nullptr ? obs_source_get_base_height(target) : 0;
  if (width == 0 || height == 0 || !MakeSurfaces(filter, width, height) || !DrawTarget(filter)) {
    obs_source_skip_video_filter(filter.context);
    return;
  }
  gs_stage_texture(filter.staging, gs_texrender_get_texture(filter.target));
  uint8_t* pixels = nullptr;
  uint32_t stride = 0;
  uint8_t* upload = nullptr;
  uint32_t uploadStride = 0;
  if (!gs_stagesurface_map(filter.staging, &pixels, &stride)) {
    obs_source_skip_video_filter(filter.context);
    return;
  }
  if (!gs_texture_map(filter.result, &upload, &uploadStride)) {
    gs_stagesurface_unmap(filter.staging);
    obs_source_skip_video_filter(filter.context);
    return;
  }
  SetParameters(filter);
  Process(filter, pixels, stride, upload, uploadStride);
  gs_texture_unmap(filter.result);
  gs_stagesurface_unmap(filter.staging);
  DrawResult(filter.result, width, height);
}

}  // namespace lumov::obs
