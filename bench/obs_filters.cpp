// The OBS module's filters in a headless libobs, against OBS's own Color Correction filter: for
// each image given (its size is the source's), the time OBS takes to draw the image source and
// read it back, with no filter, with Color Correction, with each Lumo filter and with the four
// Lumo filters in one chain, all in the same run, in rounds that take every case in turn.
//
//   lumov_obs_bench MODULE [--rounds N] [--frames N] IMAGE...
//
// Prints per size the median time per frame of each case, the time the filter adds to the
// source's own and its ratio to Color Correction's, and the frames per second of the chain.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "headless_obs.h"

namespace lumov::obs_test {
namespace {

constexpr uint32_t kFps = 60;
constexpr uint32_t kWarmUpFrames = 3;
constexpr auto kTimeout = std::chrono::seconds(600);

struct Filter {
  const char* id;
  std::vector<std::string> settings;
};

struct Case {
  const char* name;
  std::vector<Filter> filters;
};

const Filter kColorCorrection = {"color_filter_v2", {"contrast=0.2", "saturation=0.3"}};
const Filter kMirror = {"lumov_mirror", {"vertical_type=1", "horizontal_type=3"}};
const Filter kMultiple = {"lumov_multiple", {"number_of_blocks=3", "frame_size=20"}};
const Filter kHotspot = {"lumov_hotspot", {"x_position=-30", "radius=40"}};
const Filter kHotspotMove = {"lumov_hotspotmove", {"display_render=2", "x_end_position=80"}};

const std::vector<Case> kCases = {
    {"source alone", {}},
    {"Color Correction", {kColorCorrection}},
    {"Lumo: Mirror", {kMirror}},
    {"Lumo: Multiple", {kMultiple}},
    {"Lumo: Hotspot", {kHotspot}},
    {"Lumo: HotspotMove", {kHotspotMove}},
    {"the four Lumo filters", {kMirror, kMultiple, kHotspot, kHotspotMove}},
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The median time in milliseconds of `frames` frames of the source through the case's filters.
double TimeCase(obs_source_t* source, const Case& benchCase, uint32_t frames) {
  std::vector<obs_source_t*> filters;
  for (const Filter& filter : benchCase.filters) {
    filters.push_back(MakeFilter(filter.id, filter.settings));
    obs_source_filter_add(source, filters.back());
  }
  std::vector<double> times;
  uint32_t seen = 0;
  bool finished = false;
  {
    Capture capture(source,
                    [&](const uint8_t*, uint32_t, uint32_t, std::chrono::nanoseconds drawn) {
                      if (++seen > kWarmUpFrames)
                        times.push_back(std::chrono::duration<double, std::milli>(drawn).count());
                      return times.size() < frames;
                    });
    finished = capture.Wait(kTimeout);
  }
  for (obs_source_t* filter : filters) {
    obs_source_filter_remove(source, filter);
    obs_source_release(filter);
  }
  if (!finished) throw std::runtime_error(std::string("no pictures in time: ") + benchCase.name);
  return Median(times);
}

void Measure(const std::string& image, uint32_t rounds, uint32_t frames) {
  obs_source_t* source = MakeSource("image:" + image);
  std::vector<std::vector<double>> times(kCases.size());
  try {
    for (uint32_t round = 0; round < rounds; ++round) {
      for (size_t i = 0; i < kCases.size(); ++i)
        times[i].push_back(TimeCase(source, kCases[i], frames));
    }
  } catch (...) {
    obs_source_release(source);
    throw;
  }
  std::printf("\n%ux%u, medians of %u rounds of %u frames:\n\n", obs_source_get_width(source),
              obs_source_get_height(source), rounds, frames);
  obs_source_release(source);
  const double alone = Median(times[0]);
  const double colorCorrection = Median(times[1]) - alone;
  std::printf("| filter | ms per frame | added ms | added / Color Correction's |\n");
  std::printf("|---|---|---|---|\n");
  for (size_t i = 0; i < kCases.size(); ++i) {
    const double perFrame = Median(times[i]);
    if (i == 0) {
      std::printf("| %s | %.2f | | |\n", kCases[i].name, perFrame);
      continue;
    }
    std::printf("| %s | %.2f | %.2f | %.1f |\n", kCases[i].name, perFrame, perFrame - alone,
                (perFrame - alone) / colorCorrection);
  }
  std::printf(
      "\nthe four Lumo filters: %.1f frames per second with the source drawn and read back"
      ", %.1f for the filters alone\n",
      1000.0 / Median(times.back()), 1000.0 / (Median(times.back()) - alone));
}

}  // namespace
}  // namespace lumov::obs_test

int main(int argc, char** argv) {
  using namespace lumov::obs_test;
  try {
    if (argc < 3)
      throw std::runtime_error("usage: lumov_obs_bench MODULE [--rounds N] [--frames N] IMAGE...");
    const std::string module = argv[1];
    uint32_t rounds = 3;
    uint32_t frames = 20;
    std::vector<std::string> images;
    for (int i = 2; i < argc; ++i) {
      const std::string argument = argv[i];
      if ((argument == "--rounds" || argument == "--frames") && i + 1 < argc)
        (argument == "--rounds" ? rounds : frames) = uint32_t(std::stoul(argv[++i]));
      else
        images.push_back(argument);
    }
    if (rounds == 0 || frames == 0)
      throw std::runtime_error("--rounds and --frames take 1 or more");
    HeadlessObs obs(1920, 1080, kFps,
                    {module, SystemModule("image-source"), SystemModule("obs-filters")});
    for (const std::string& image : images) Measure(image, rounds, frames);
    obs.Shutdown();
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lumov_obs_bench: %s\n", error.what());
    return 1;
  }
}
