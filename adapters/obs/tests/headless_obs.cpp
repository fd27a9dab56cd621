/*
 * A test harness that runs libobs with no user interface. HeadlessObs starts OBS on X11 with EGL
 * and, when given a width, sets up OpenGL video at that size plus stereo audio. It then loads
 * either every installed module or the listed module files. MakeSource and MakeFilter build
 * private sources from text such as "media:FILE" and "KEY=VALUE", typing each value by the
 * filter's own properties. Capture makes a source active, waits for OBS to show it, and on each
 * main render draws the source, reads it back to memory and hands it to a consumer until the
 * consumer returns false. The HeadlessObs must outlive every source, filter and Capture made with
 * it.
 */
#include "headless_obs.h"

#include <X11/Xlib.h>
#include <obs-nix-platform.h>
#include <util/base.h>
#include <util/bmem.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace lumov::obs_test {
namespace {

// A fixed install layout. SystemModule appends a name and ".so" to this folder.
constexpr char kSystemModules[] = "/usr/lib/x86_64-linux-gnu/obs-plugins/";
constexpr char kSystemData[] = "/usr/share/obs/obs-plugins/";
constexpr size_t kPixelBytes = 4;
constexpr uint32_t kSampleRate = 48000;
// Bounds how long a Capture's destructor waits for the hide signal.
constexpr auto kHideTimeout = std::chrono::seconds(10);

void LogToStderr(int level, const char* format, va_list arguments, void*) {
  std::fprintf(stderr, "obs %d: ", level);
  std::vfprintf(stderr, format, arguments);
  std::fputc('\n', stderr);
}

// "build/x/lumov-obs.so" gives "build/x", and a bare file name gives ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// "build/lumov-obs.so" gives "lumov-obs". The cut is at the last ".so" found in the name.
std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind(".so");
  return dot == std::string::npos ? name : name.substr(0, dot);
}

bool IsFolder(const std::string& path) {
  // "path/." opens only when path is a folder; for a plain file the open fails.
  FILE* probe = std::fopen((path + "/.").c_str(), "r");
  if (probe == nullptr) return false;
  std::fclose(probe);
  return true;
}

}  // namespace

std::string SystemModule(const std::string& name) {
  return kSystemModules + name + ".so";
}

// A width of 0 starts OBS without video or audio, enough to load modules and read their
// properties. In that case no X display is required, and display may stay null. The log handler is
// set before obs_startup so that startup messages reach stderr.
HeadlessObs::HeadlessObs(uint32_t width, uint32_t height, uint32_t fps,
                         const std::vector<std::string>& modules) {
  base_set_log_handler(LogToStderr, nullptr);
  display = XOpenDisplay(nullptr);
  if (display == nullptr && width != 0) throw std::runtime_error("no X display (DISPLAY)");
  obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
  obs_set_nix_platform_display(display);
  if (!obs_startup("en-US", nullptr, nullptr)) throw std::runtime_error("obs_startup failed");
  // Set only after a successful startup, so Shutdown calls obs_shutdown only for an OBS that
  // started.
  running = true;
  if (width == 0) {
    LoadModules(modules);
    return;
  }

  obs_video_info video{};
  video.graphics_module = "libobs-opengl";
  video.fps_num = fps;
  video.fps_den = 1;
  video.base_width = video.output_width = width;
  video.base_height = video.output_height = height;
  // BGRA, full range and sRGB, matching the BGRA pictures that Capture reads back.
  video.output_format = VIDEO_FORMAT_BGRA;
  video.gpu_conversion = true;
  video.colorspace = VIDEO_CS_SRGB;
  video.range = VIDEO_RANGE_FULL;
  video.scale_type = OBS_SCALE_POINT;
  if (const int code = obs_reset_video(&video); code != OBS_VIDEO_SUCCESS)
    throw std::runtime_error("obs_reset_video failed: " + std::to_string(code));
  obs_audio_info audio{kSampleRate, SPEAKERS_STEREO};
  if (!obs_reset_audio(&audio)) throw std::runtime_error("obs_reset_audio failed");

  LoadModules(modules);
}

void HeadlessObs::LoadModules(const std::vector<std::string>& modules) {
  if (modules.empty()) {
    // Where OBS Studio finds modules, with no variable set.
    obs_load_all_modules();
    obs_post_load_modules();
    return;
  }
  for (const std::string& path : modules) {
    // A module's data: beside it in a folder of its name (the build), else OBS's data folder.
    std::string data = FolderOf(path) + "/" + BaseName(path);
    // A module without a locale folder beside it takes its data from OBS's system data folder of
    // the same base name.
    if (!IsFolder(data + "/locale")) data = kSystemData + BaseName(path);
    obs_module_t* module = nullptr;
    if (const int code = obs_open_module(&module, path.c_str(), data.c_str());
        code != MODULE_SUCCESS)
      throw std::runtime_error("cannot open the OBS module " + path + " (" + std::to_string(code) +
                               ")");
    if (!obs_init_module(module)) throw std::runtime_error("cannot start the OBS module " + path);
  }
  // Runs once, after every listed module has been initialised.
  obs_post_load_modules();
}

HeadlessObs::~HeadlessObs() {
  Shutdown();
}

// Can be called more than once. The reset flag and pointer make the destructor's call do nothing
// after an explicit one.
void HeadlessObs::Shutdown() {
  if (running) obs_shutdown();
  running = false;
  if (display != nullptr) XCloseDisplay(static_cast<Display*>(display));
  display = nullptr;
}

long HeadlessObs::LeakCount() {
  // The count of bmem allocations still held. After Shutdown, a nonzero count means libobs or a
  // module kept memory.
  return bnum_allocs();
}

// Splits at the first '='. For example, "clip_seconds=2.5" sets a double. A list takes an integer,
// such as a choice's index. A bool is true only for "1" or "true". std::stod and std::stoll throw
// on text that is not a number.
void SetProperty(obs_properties_t* properties, obs_data_t* settings,
                 const std::string& assignment) {
  const size_t equals = assignment.find('=');
  if (equals == std::string::npos) throw std::runtime_error("not KEY=VALUE: " + assignment);
  const std::string key = assignment.substr(0, equals);
  const std::string value = assignment.substr(equals + 1);
  obs_property_t* property = obs_properties_get(properties, key.c_str());
  if (property == nullptr) throw std::runtime_error("no property " + key);
  switch (obs_property_get_type(property)) {
    case OBS_PROPERTY_FLOAT:
      obs_data_set_double(settings, key.c_str(), std::stod(value));
      break;
    case OBS_PROPERTY_INT:
    case OBS_PROPERTY_LIST:
      obs_data_set_int(settings, key.c_str(), std::stoll(value));
      break;
    case OBS_PROPERTY_BOOL:
      obs_data_set_bool(settings, key.c_str(), value == "1" || value == "true");
      break;
    default:
      throw std::runtime_error("property " + key + " is of a kind the tests do not set");
  }
}

obs_source_t* MakeSource(const std::string& source) {
  const size_t colon = source.find(':');
  if (colon == std::string::npos) throw std::runtime_error("not KIND:FILE: " + source);
  const std::string kind = source.substr(0, colon);
  const std::string file = source.substr(colon + 1);
  obs_data_t* settings = obs_data_create();
  const char* id = nullptr;
  // "media:FILE" becomes a looping FFmpeg source with software decoding, and "image:FILE" becomes
  // an image source. The caller owns the returned reference.
  if (kind == "media") {
    id = "ffmpeg_source";
    obs_data_set_bool(settings, "is_local_file", true);
    obs_data_set_string(settings, "local_file", file.c_str());
    obs_data_set_bool(settings, "looping", true);
    obs_data_set_bool(settings, "hw_decode", false);
  } else if (kind == "image") {
    id = "image_source";
    obs_data_set_string(settings, "file", file.c_str());
  } else {
    obs_data_release(settings);
    throw std::runtime_error("unknown kind of source " + kind);
  }
  obs_source_t* made = obs_source_create_private(id, "source", settings);
  obs_data_release(settings);
  if (made == nullptr) throw std::runtime_error("cannot make the source " + source);
  return made;
}

obs_source_t* MakeFilter(const std::string& id, const std::vector<std::string>& assignments) {
  obs_data_t* settings = obs_data_create();
  // The type's own properties decide each value's data type, so a filter reads back what its
  // settings expect.
  obs_properties_t* properties = obs_get_source_properties(id.c_str());
  try {
    for (const std::string& assignment : assignments) SetProperty(properties, settings, assignment);
  } catch (...) {
    obs_properties_destroy(properties);
    obs_data_release(settings);
    throw;
  }
  obs_properties_destroy(properties);
  obs_source_t* filter = obs_source_create_private(id.c_str(), id.c_str(), settings);
  obs_data_release(settings);
  if (filter == nullptr) throw std::runtime_error("cannot make the filter " + id);
  return filter;
}

Capture::Capture(obs_source_t* source, Consumer consume)
    : source(source), consume(std::move(consume)) {
  // The signals are connected before the source is made active, so the show that activation causes
  // sets shown.
  signal_handler_t* signals = obs_source_get_signal_handler(source);
  signal_handler_connect(signals, "show", Shown, this);
  signal_handler_connect(signals, "hide", Hidden, this);
  obs_source_inc_active(source);
  obs_add_main_render_callback(Draw, this);
}

Capture::~Capture() {
  // Stops DrawFrame first, then waits for the hide. Hidden stays connected until after the wait,
  // so that it can end it.
  obs_remove_main_render_callback(Draw, this);
  obs_source_dec_active(source);
  {
    // Until OBS has hidden the source, so that the next capture shows it afresh.
    std::unique_lock guard(lock);
    finished.wait_for(guard, kHideTimeout, [this] { return !shown; });
  }
  signal_handler_t* signals = obs_source_get_signal_handler(source);
  signal_handler_disconnect(signals, "show", Shown, this);
  signal_handler_disconnect(signals, "hide", Hidden, this);
  obs_enter_graphics();
  gs_texrender_destroy(texrender);
  if (staging != nullptr) gs_stagesurface_destroy(staging);
  obs_leave_graphics();
}

bool Capture::Wait(std::chrono::seconds timeout) {
  std::unique_lock guard(lock);
  // True when the consumer asked to stop before the timeout.
  return finished.wait_for(guard, timeout, [this] { return done; });
}

void Capture::Shown(void* param, calldata_t*) {
  auto* capture = static_cast<Capture*>(param);
  std::lock_guard guard(capture->lock);
  capture->shown = true;
}

void Capture::Hidden(void* param, calldata_t*) {
  auto* capture = static_cast<Capture*>(param);
  std::lock_guard guard(capture->lock);
  capture->shown = false;
  capture->finished.notify_all();
}

void Capture::Draw(void* param, uint32_t, uint32_t) {
  static_cast<Capture*>(param)->DrawFrame();
}

void Capture::DrawFrame() {
  {
    // From the first frame after the source's show callbacks ran: what a viewer sees first.
    std::lock_guard guard(lock);
    // Nothing is captured until OBS has shown the source, and nothing more once the consumer has
    // declined a frame.
    if (done || !shown) return;
  }
  const uint32_t cx = obs_source_get_width(source);
  const uint32_t cy = obs_source_get_height(source);
  if (cx == 0 || cy == 0) return;
  if (texrender == nullptr) texrender = gs_texrender_create(GS_BGRA, GS_ZS_NONE);
  if (staging == nullptr || cx != width || cy != height) {
    if (staging != nullptr) gs_stagesurface_destroy(staging);
    staging = gs_stagesurface_create(cx, cy, GS_BGRA);
    width = cx;
    height = cy;
    // One tightly packed BGRA picture: 1920x1080 takes 8,294,400 bytes.
    picture.resize(size_t(cx) * cy * kPixelBytes);
  }
  const auto start = std::chrono::steady_clock::now();
  gs_texrender_reset(texrender);
  if (!gs_texrender_begin(texrender, cx, cy)) return;
  vec4 clear{};
  gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
  gs_ortho(0.0f, float(cx), 0.0f, float(cy), -100.0f, 100.0f);
  // As a scene draws its items: premultiplied, onto nothing, so that a picture comes out as it is.
  gs_blend_state_push();
  gs_enable_blending(true);
  gs_blend_function(GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
  obs_source_video_render(source);
  gs_blend_state_pop();
  gs_texrender_end(texrender);

  gs_stage_texture(staging, gs_texrender_get_texture(texrender));
  uint8_t* pixels = nullptr;
  uint32_t stride = 0;
  if (!gs_stagesurface_map(staging, &pixels, &stride)) return;
  // The time covers the draw, the staging and the map, which waits for the GPU to finish the copy.
  const auto drawn = std::chrono::steady_clock::now() - start;
  for (uint32_t y = 0; y < cy; ++y) {
    // Copied row by row, because the surface's stride may be wider than cx * 4 bytes.
    std::memcpy(picture.data() + size_t(y) * cx * kPixelBytes, pixels + size_t(y) * stride,
                cx * kPixelBytes);
  }
  gs_stagesurface_unmap(staging);
  // The consumer returns false to end the capture, which wakes Wait.
  if (!consume(picture.data(), cx, cy, drawn)) {
    std::lock_guard guard(lock);
    done = true;
    finished.notify_all();
  }
}

}  // namespace lumov::obs_test
