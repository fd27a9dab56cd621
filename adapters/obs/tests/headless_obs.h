// libobs without its user interface, as the OBS module's tests and benchmark run it: OpenGL on
// the X display of DISPLAY (Xvfb), the modules named loaded, sources made with their settings,
// and pictures of a source read back as OBS draws them.
#pragma once

#include <obs.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace lumov::obs_test {

// Starts libobs with video of `width` x `height` at `fps` frames per second (none for a width of
// 0, and then no X display is needed) and loads the module files given (a module's data is in its
// own folder's `<name>/` or OBS's installed data folder), or with none given those OBS Studio
// loads. Every libobs log line goes to stderr. Throws std::runtime_error on failure.
class HeadlessObs {
 public:
  HeadlessObs(uint32_t width, uint32_t height, uint32_t fps,
              const std::vector<std::string>& modules);
  ~HeadlessObs();
  HeadlessObs(const HeadlessObs&) = delete;
  HeadlessObs& operator=(const HeadlessObs&) = delete;

  // libobs's count of its allocations still held, after its shutdown.
  static long LeakCount();
  // Shuts libobs down; the destructor does when not done.
  void Shutdown();

 private:
  void LoadModules(const std::vector<std::string>& modules);

  void* display = nullptr;
  bool running = false;
};

// One of OBS's system modules by its name ("obs-ffmpeg"), and the folder of its data.
std::string SystemModule(const std::string& name);

// Sets `key=value` on settings as the property of that name takes it in `properties`: a number, a
// check box (0/1, true/false) or a list entry by its value. Throws on an unknown key.
void SetProperty(obs_properties_t* properties, obs_data_t* settings, const std::string& assignment);

// A source from "media:FILE" (OBS's media source, playing FILE in a loop) or "image:FILE" (its
// image source). Throws on failure.
obs_source_t* MakeSource(const std::string& source);
// A filter of type `id` with the settings of `assignments` (KEY=VALUE, as SetProperty takes them).
// Throws on failure.
obs_source_t* MakeFilter(const std::string& id, const std::vector<std::string>& assignments);

// Reads the pictures a source draws, BGRA, once per frame OBS renders, on OBS's graphics thread,
// for as long as it is attached: `consume` gets each picture (row after row, no gaps) with its
// size and the time drawing it and reading it back took, from the first frame after OBS showed the
// source. The source is shown and on air (active) meanwhile, and hidden when the capture ends.
class Capture {
 public:
  using Consumer = std::function<bool(const uint8_t* pixels, uint32_t width, uint32_t height,
                                      std::chrono::nanoseconds drawn)>;
  // `consume` returns false when it wants no more pictures.
  Capture(obs_source_t* source, Consumer consume);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  // Waits until the consumer wants no more or `timeout` passes; false on the timeout.
  bool Wait(std::chrono::seconds timeout);

 private:
  static void Shown(void* param, calldata_t*);
  static void Hidden(void* param, calldata_t*);
  static void Draw(void* param, uint32_t, uint32_t);
  void DrawFrame();

  obs_source_t* source;
  Consumer consume;
  gs_texrender_t* texrender = nullptr;
  gs_stagesurf_t* staging = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> picture;
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  bool shown = false;
};

}  // namespace lumov::obs_test
