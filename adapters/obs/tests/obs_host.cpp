// A headless OBS for the OBS module's tests: loads the module with OBS's media and image sources,
// puts filters on a source and writes the pictures OBS draws of it, BGRA, frame after frame.
//
//   lumov_obs_host MODULE --source media:FILE|image:FILE [--filter ID [KEY=VALUE...]]...
//                  [--frames N] [--again N] [--output FILE] [--fps N]
//   lumov_obs_host MODULE --properties ID
//
// MODULE "installed" loads the modules OBS Studio finds where it looks by default.
// With --again M the source is hidden after the first N pictures and shown again for M more. The
// first picture's size goes to stdout as WIDTHxHEIGHT; --properties lists the filter's name
// and its properties, one a line: key|kind|label|minimum|maximum|step|default|entries. The exit
// status is 1 on any failure, also when libobs holds allocations after its shutdown.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "headless_obs.h"

namespace lumov::obs_test {
namespace {

constexpr uint32_t kCanvasWidth = 640;
constexpr uint32_t kCanvasHeight = 360;
constexpr uint32_t kDefaultFps = 25;
constexpr auto kCaptureTimeout = std::chrono::seconds(120);

struct FilterSetting {
  std::string id;
  std::vector<std::string> assignments;
};

struct Options {
  std::string module;
  std::string source;
  std::vector<FilterSetting> filters;
  std::string propertiesOf;
  std::string output;
  uint32_t frames = 1;
  uint32_t again = 0;
  uint32_t fps = kDefaultFps;
};

Options Parse(int argc, char** argv) {
  if (argc < 2) throw std::runtime_error("usage: lumov_obs_host MODULE [options]");
  Options options;
  options.module = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(argument + " needs a value");
      return argv[++i];
    };
    if (argument == "--source") {
      options.source = next();
    } else if (argument == "--filter") {
      options.filters.push_back({next(), {}});
    } else if (argument == "--properties") {
      options.propertiesOf = next();
    } else if (argument == "--frames") {
      options.frames = uint32_t(std::stoul(next()));
    } else if (argument == "--again") {
      options.again = uint32_t(std::stoul(next()));
    } else if (argument == "--fps") {
      options.fps = uint32_t(std::stoul(next()));
    } else if (argument == "--output") {
      options.output = next();
    } else if (argument.find('=') != std::string::npos && !options.filters.empty()) {
      options.filters.back().assignments.push_back(argument);
    } else {
      throw std::runtime_error("unknown argument " + argument);
    }
  }
  return options;
}

const char* KindName(obs_property_type type) {
  switch (type) {
    case OBS_PROPERTY_BOOL:
      return "bool";
    case OBS_PROPERTY_INT:
      return "int";
    case OBS_PROPERTY_FLOAT:
      return "float";
    case OBS_PROPERTY_LIST:
      return "list";
    default:
      return "other";
  }
}

void ListProperties(const std::string& id) {
  std::printf("name|%s\n", obs_source_get_display_name(id.c_str()));
  obs_data_t* defaults = obs_get_source_defaults(id.c_str());
  obs_properties_t* properties = obs_get_source_properties(id.c_str());
  for (obs_property_t* property = obs_properties_first(properties); property != nullptr;
       obs_property_next(&property)) {
    const char* key = obs_property_name(property);
    const obs_property_type type = obs_property_get_type(property);
    std::printf("%s|%s|%s|", key, KindName(type), obs_property_description(property));
    switch (type) {
      case OBS_PROPERTY_FLOAT:
        std::printf("%g|%g|%g|%g|", obs_property_float_min(property),
                    obs_property_float_max(property), obs_property_float_step(property),
                    obs_data_get_default_double(defaults, key));
        break;
      case OBS_PROPERTY_INT:
        std::printf("%d|%d|%d|%lld|", obs_property_int_min(property),
                    obs_property_int_max(property), obs_property_int_step(property),
                    obs_data_get_default_int(defaults, key));
        break;
      case OBS_PROPERTY_LIST:
        std::printf("|||%lld|", obs_data_get_default_int(defaults, key));
        for (size_t i = 0; i < obs_property_list_item_count(property); ++i) {
          std::printf("%s%lld=%s", i ? "," : "", obs_property_list_item_int(property, i),
                      obs_property_list_item_name(property, i));
        }
        break;
      case OBS_PROPERTY_BOOL:
        std::printf("|||%d|", int(obs_data_get_default_bool(defaults, key)));
        break;
      default:
        break;
    }
    std::printf("\n");
  }
  obs_properties_destroy(properties);
  obs_data_release(defaults);
}

// Puts the filters on the source and writes the pictures of `frames` frames.
void Run(const Options& options) {
  obs_source_t* source = MakeSource(options.source);
  std::vector<obs_source_t*> filters;
  auto release = [&] {
    for (obs_source_t* filter : filters) {
      obs_source_filter_remove(source, filter);
      obs_source_release(filter);
    }
    obs_source_release(source);
  };
  try {
    for (const FilterSetting& setting : options.filters) {
      filters.push_back(MakeFilter(setting.id, setting.assignments));
      obs_source_filter_add(source, filters.back());
    }
    std::ofstream output;
    if (!options.output.empty()) {
      output.open(options.output, std::ios::binary | std::ios::trunc);
      if (!output) throw std::runtime_error("cannot write " + options.output);
    }
    std::string size;
    // The source is shown for each run of pictures and hidden between them.
    for (const uint32_t frames : {options.frames, options.again}) {
      if (frames == 0) continue;
      uint32_t captured = 0;
      Capture capture(source, [&](const uint8_t* pixels, uint32_t width, uint32_t height,
                                  std::chrono::nanoseconds) {
        if (size.empty()) size = std::to_string(width) + "x" + std::to_string(height);
        if (output.is_open())
          output.write(reinterpret_cast<const char*>(pixels), std::streamsize(width) * height * 4);
        return ++captured < frames;
      });
      if (!capture.Wait(kCaptureTimeout))
        throw std::runtime_error("the source drew no pictures in time");
    }
    if (output.is_open() && !output.flush())
      throw std::runtime_error("cannot write " + options.output);
    std::printf("%s\n", size.c_str());
  } catch (...) {
    release();
    throw;
  }
  release();
}

}  // namespace
}  // namespace lumov::obs_test

int main(int argc, char** argv) {
  using namespace lumov::obs_test;
  try {
    const Options options = Parse(argc, argv);
    {
      // Listing properties needs no video.
      const bool video = options.propertiesOf.empty();
      std::vector<std::string> modules;
      if (options.module != "installed")
        modules = {options.module, SystemModule("obs-ffmpeg"), SystemModule("image-source")};
      HeadlessObs obs(video ? kCanvasWidth : 0, kCanvasHeight, options.fps, modules);
      if (!options.propertiesOf.empty())
        ListProperties(options.propertiesOf);
      else
        Run(options);
      obs.Shutdown();
    }
    if (const long leaks = HeadlessObs::LeakCount(); leaks != 0) {
      std::fprintf(stderr, "libobs holds %ld allocations after its shutdown\n", leaks);
      return 1;
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lumov_obs_host: %s\n", error.what());
    return 1;
  }
}
