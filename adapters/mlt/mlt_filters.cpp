// The filters lumov.mirror, lumov.multiple, lumov.hotspot and lumov.hotspotmove: each drives an
// effect object of its module through host/ for every frame, with the parameters read through
// MLT's animation at the frame's position in the filter, the clip's length and position from the
// span the filter covers, and the field order from the frame.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "mlt_effect.h"
#include "mlt_services.h"

namespace lumov::mlt {
namespace {

struct FilterState {
  std::unique_ptr<Effect> effect;
  // MLT renders several frames at once on as many threads; the effect object takes one at a time.
  std::mutex busy;
  bool refusalReported = false;
};

constexpr const char* kOnWords[] = {"1", "true", "yes", "on"};
constexpr const char* kOffWords[] = {"0", "false", "no", "off"};

bool IsOneOf(const char* text, const char* const (&words)[4]) {
  for (const char* word : words) {
    if (::strcasecmp(text, word) == 0) return true;
  }
  return false;
}

// Whether a value without key frames begins with a number, infinities included, as MLT reads it
// (MLT reads the rest in its numeric locale, a decimal comma too).
bool IsNumber(const char* text) {
  char* end = nullptr;
  std::strtod(text, &end);
  return end != text;
}

// The value at `position`: real and integer parameters follow MLT's interpolation between key
// frames (integers rounded), choices and on/off switches hold the value of the last key frame
// reached; a choice also takes the label of a value (as the metadata lists them) and an on/off
// switch true/yes/on or false/no/off, without key frames. Values, infinities too, are held within
// what the parameter allows; an unset or empty property, or one that is no number, is the
// default.
double ValueAt(mlt_properties properties, const Effect::Param& param, mlt_position position,
               int length) {
  const host::Parameter& parameter = *param.parameter;
  const char* name = param.property.c_str();
  const char* text = mlt_properties_get(properties, name);
  while (text != nullptr && *text == ' ') ++text;
  if (text == nullptr || *text == '\0') return parameter.DefaultValue();
  for (size_t i = 0; i < param.choices.size(); ++i) {
    if (::strcasecmp(text, param.choices[i].c_str()) == 0) return double(i);
  }
  if (parameter.Kind() == ParameterKind::OnOff) {
    if (IsOneOf(text, kOnWords)) return 1.0;
    if (IsOneOf(text, kOffWords)) return 0.0;
  }
  if (std::strchr(text, '=') == nullptr && !IsNumber(text)) return parameter.DefaultValue();
  double value = mlt_properties_anim_get_double(properties, name, position, length);
  const ParameterKind kind = parameter.Kind();
  if (kind == ParameterKind::Choice || kind == ParameterKind::OnOff) {
    mlt_animation animation = mlt_properties_get_animation(properties, name);
    mlt_animation_item_s key{};
    if (animation != nullptr && mlt_animation_key_count(animation) > 1 &&
        mlt_animation_prev_key(animation, &key, position) == 0)
      value = mlt_properties_anim_get_double(properties, name, key.frame, length);
  }
  return host::HoldToRange(parameter, value);
}

struct ClipTiming {
  int length;
  mlt_position position;
};

// The track a filter planted on a tractor's track (melt's -filter) covers: the multitrack's track
// below the filters and transitions planted before it; null for a filter planted elsewhere.
mlt_producer PlantedTrack(mlt_filter filter) {
  mlt_service service = mlt_service_producer(MLT_FILTER_SERVICE(filter));
  while (service != nullptr && (mlt_service_identify(service) == mlt_service_filter_type ||
                                mlt_service_identify(service) == mlt_service_transition_type))
    service = mlt_service_producer(service);
  if (service == nullptr || mlt_service_identify(service) != mlt_service_multitrack_type)
    return nullptr;
  return mlt_multitrack_track(MLT_MULTITRACK(service), mlt_filter_get_track(filter));
}

// The span of frames the filter covers is the effect's clip: the filter's own in and out when it
// has them (Shotcut sets them to the clip's); else the in and out of the producer it is attached
// to. That is a cut on a playlist where Kdenlive puts its clips' effects: its frames are numbered
// as its source's, so a clip trimmed at its start must count from the cut's in to begin at
// position 0, and MLT's own measure would take the whole source for the clip. A filter planted on
// a whole track spans the track, whose positions its frames carry; MLT's own measure would take
// the length of the clip a frame comes from. Another filter measures as MLT's own filters do.
ClipTiming ClipTimingOf(mlt_filter filter, mlt_frame frame) {
  mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
  const mlt_position position = mlt_filter_get_position(filter, frame);
  if (mlt_properties_get_position(properties, "out") == 0) {
    auto service =
        static_cast<mlt_service>(mlt_properties_get_data(properties, "service", nullptr));
    switch (mlt_service_identify(service)) {
      case mlt_service_producer_type:
      case mlt_service_chain_type:
      case mlt_service_playlist_type:
      case mlt_service_tractor_type:
      case mlt_service_multitrack_type: {
        mlt_properties producer = MLT_SERVICE_PROPERTIES(service);
        const mlt_position in = mlt_properties_get_position(producer, "in");
        const mlt_position out = mlt_properties_get_position(producer, "out");
        if (mlt_properties_get(producer, "out") != nullptr && out >= in)
          return {int(out - in + 1), position - in};
        break;
      }
      default:
        break;
    }
    if (mlt_producer track = PlantedTrack(filter))
      return {int(mlt_producer_get_playtime(track)), position};
  }
  return {int(mlt_filter_get_length2(filter, frame)), position};
}

int FilterGetImage(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width,
                   int* height, int) {
  auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
  *format = mlt_image_rgba;
  const int error = mlt_frame_get_image(frame, image, format, width, height, 1);
  if (error != 0 || *format != mlt_image_rgba || *image == nullptr || *width <= 0 || *height <= 0)
    return error;

  auto* state = static_cast<FilterState*>(filter->child);
  std::lock_guard lock(state->busy);
  Effect& effect = *state->effect;
  host::EffectInstance& instance = effect.Instance();
  // Key frames count as MLT's own filters count them, which is how the editors write them.
  const mlt_position position = mlt_filter_get_position(filter, frame);
  const int length = int(mlt_filter_get_length2(filter, frame));
  mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
  for (const Effect::Param& param : effect.Params())
    param.parameter->SetValue(ValueAt(properties, param, position, length));
  const ClipTiming clip = ClipTimingOf(filter, frame);
  const mlt_profile profile = mlt_service_profile(MLT_FILTER_SERVICE(filter));
  instance.Parameters().SetClipTiming(host::ClipTimingFor(std::max(clip.length, 0),
                                                          profile ? profile->frame_rate_num : 25,
                                                          profile ? profile->frame_rate_den : 1));
  instance.Position().Set(int32_t(clip.position));

  if (!effect.SetInput(*image, *width, *height, FieldsOf(frame))) {
    mlt_log_error(MLT_FILTER_SERVICE(filter), "no room for a frame of %dx%d\n", *width, *height);
    return 0;
  }
  const int32_t code = effect.Render();
  if ((code != kResultOk || !WriteOwnImage(effect, frame, image, *width, *height)) &&
      !state->refusalReported) {
    // Such frames pass unchanged.
    state->refusalReported = true;
    mlt_log_error(MLT_FILTER_SERVICE(filter), "%s: %s refused frame %d (code %d)\n",
                  effect.Path().c_str(), effect.Name().c_str(), int(position), int(code));
  }
  return 0;
}

mlt_frame FilterProcess(mlt_filter filter, mlt_frame frame) {
  mlt_frame_push_service(frame, filter);
  mlt_frame_push_get_image(frame, FilterGetImage);
  return frame;
}

void FilterClose(mlt_filter filter) {
  delete static_cast<FilterState*>(filter->child);
  filter->child = nullptr;
  filter->close = nullptr;
  filter->parent.close = nullptr;
  mlt_service_close(&filter->parent);
}

}  // namespace

Fields FieldsOf(mlt_frame frame) {
  mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
  // A frame that does not say is progressive.
  Fields fields;
  fields.interlaced = mlt_properties_get(properties, "progressive") != nullptr &&
                      mlt_properties_get_int(properties, "progressive") == 0;
  fields.bottomFirst = fields.interlaced &&
                       mlt_properties_get(properties, "top_field_first") != nullptr &&
                       mlt_properties_get_int(properties, "top_field_first") == 0;
  return fields;
}

bool WriteOwnImage(const Effect& effect, mlt_frame frame, uint8_t** image, int width, int height) {
  const int size = mlt_image_format_size(mlt_image_rgba, width, height, nullptr);
  auto* own = static_cast<uint8_t*>(mlt_pool_alloc(size));
  if (own == nullptr) return false;
  // The fourth bytes, alpha to MLT, stay the given picture's.
  std::memcpy(own, *image, size_t(size));
  if (!effect.WriteOutput(own)) {
    mlt_pool_release(own);
    return false;
  }
  mlt_frame_set_image(frame, own, size, mlt_pool_release);
  *image = own;
  return true;
}

void* CreateFilter(mlt_profile, mlt_service_type, const char* id, const void*) {
  const Service* service = nullptr;
  for (const Service& filter : kFilters) {
    if (std::strcmp(filter.name, id) == 0) service = &filter;
  }
  if (service == nullptr) return nullptr;
  try {
    std::string error;
    auto state = std::make_unique<FilterState>();
    state->effect = Effect::Load(service->moduleFile, &error);
    if (!state->effect) {
      mlt_log_error(nullptr, "[filter %s] %s\n", id, error.c_str());
      return nullptr;
    }
    mlt_filter filter = mlt_filter_new();
    if (filter == nullptr) return nullptr;
    filter->child = state.release();
    filter->process = FilterProcess;
    filter->close = FilterClose;
    return filter;
  } catch (const std::bad_alloc&) {
    mlt_log_error(nullptr, "[filter %s] out of memory\n", id);
    return nullptr;
  }
}

}  // namespace lumov::mlt
