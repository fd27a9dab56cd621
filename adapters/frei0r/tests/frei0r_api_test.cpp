// The frei0r filters driven in-process through frei0r's C API, as FFmpeg, MLT and GStreamer drive
// them: what they describe, how values map, the bytes of the frames, the module's lifetime and
// every failure. Runs under the sanitizers too; the modules' logs show that every effect object
// an instance made was destroyed and that the module was unloaded.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support.h"

extern "C" {
#include <frei0r.h>
}

namespace lumov::test {
namespace {

// One filter's exports.
class Filter {
 public:
  explicit Filter(const std::string& name) {
    const std::string path = std::string(LUMOV_FREI0R_DIR) + "/" + name + ".so";
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      ADD_FAILURE() << ::dlerror();
      return;
    }
    Resolve(init, "f0r_init");
    Resolve(deinit, "f0r_deinit");
    Resolve(pluginInfo, "f0r_get_plugin_info");
    Resolve(paramInfo, "f0r_get_param_info");
    Resolve(construct, "f0r_construct");
    Resolve(destruct, "f0r_destruct");
    Resolve(setValue, "f0r_set_param_value");
    Resolve(getValue, "f0r_get_param_value");
    Resolve(update, "f0r_update");
  }
  ~Filter() {
    if (handle != nullptr) ::dlclose(handle);
  }
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  f0r_plugin_info_t Info() const {
    f0r_plugin_info_t info{};
    pluginInfo(&info);
    return info;
  }
  f0r_param_info_t Param(int index) const {
    f0r_param_info_t info{};
    paramInfo(&info, index);
    return info;
  }
  void Set(f0r_instance_t instance, int index, double value) const {
    setValue(instance, &value, index);
  }
  double Get(f0r_instance_t instance, int index) const {
    double value = -1.0;
    getValue(instance, &value, index);
    return value;
  }

  int (*init)() = nullptr;
  void (*deinit)() = nullptr;
  void (*pluginInfo)(f0r_plugin_info_t*) = nullptr;
  void (*paramInfo)(f0r_param_info_t*, int) = nullptr;
  f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
  void (*destruct)(f0r_instance_t) = nullptr;
  void (*setValue)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*getValue)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*) = nullptr;

 private:
  template <class F>
  void Resolve(F& function, const char* name) {
    function = reinterpret_cast<F>(::dlsym(handle, name));
    if (function == nullptr) ADD_FAILURE() << name << " missing";
  }

  void* handle = nullptr;
};

// A BGRA frame whose bytes all differ from their neighbours, the fourth byte included.
std::vector<uint32_t> Frame(unsigned width, unsigned height) {
  std::vector<uint32_t> frame(size_t(width) * height);
  auto* bytes = reinterpret_cast<uint8_t*>(frame.data());
  for (size_t i = 0; i < frame.size() * 4; ++i) bytes[i] = uint8_t((i * 7 + i / 5) % 251);
  return frame;
}

uint8_t Byte(const std::vector<uint32_t>& frame, unsigned width, unsigned x, unsigned y,
             unsigned b) {
  return reinterpret_cast<const uint8_t*>(frame.data())[(size_t(y) * width + x) * 4 + b];
}

// Each effect object's Initialize line has its Destructor line.
void ExpectEveryObjectDestroyed(const LogDir& logs, const std::string& module, const char* cls) {
  int made = 0;
  int destroyed = 0;
  for (const std::string& line : logs.Messages(module)) {
    if (line.find(std::string(cls) + "::Initialize of Instance") != std::string::npos) ++made;
    if (line.find(std::string(cls) + "::Destructor") != std::string::npos) ++destroyed;
  }
  EXPECT_GT(made, 0);
  EXPECT_EQ(made, destroyed);
}

bool Closed(const LogDir& logs, const std::string& module) {
  const auto lines = logs.Messages(module);
  return !lines.empty() && lines.back().find("Log file closed") != std::string::npos;
}

TEST(Frei0rFilter, DescribesTheEffectAndOneParameterPerDeclaredOneInOrder) {
  struct Case {
    const char* filter;
    const char* name;
    std::vector<std::pair<const char*, int>> params;
  };
  const Case cases[] = {
      {"lumov_mirror",
       "Mirror (V1.2 by Lumo)",
       {{"Vertical type", F0R_PARAM_DOUBLE},
        {"Horizontal type", F0R_PARAM_DOUBLE},
        {"Field order", F0R_PARAM_DOUBLE}}},
      {"lumov_multiple",
       "Multiple (V1.1 by Lumo)",
       {{"Number of Blocks", F0R_PARAM_DOUBLE},
        {"Frame Size", F0R_PARAM_DOUBLE},
        {"Frame Color Red", F0R_PARAM_DOUBLE},
        {"Frame Color Green", F0R_PARAM_DOUBLE},
        {"Frame Color Blue", F0R_PARAM_DOUBLE}}},
      {"lumov_hotspotmove",
       "HotspotMove (V1.0 by Lumo)",
       {{"Display/Render:", F0R_PARAM_DOUBLE},
        {"X-Start Position", F0R_PARAM_DOUBLE},
        {"Y-Start Position", F0R_PARAM_DOUBLE},
        {"X-End Position", F0R_PARAM_DOUBLE},
        {"Y-End Position", F0R_PARAM_DOUBLE},
        {"Radius", F0R_PARAM_DOUBLE},
        {"Intensity", F0R_PARAM_DOUBLE},
        {"Inside: Black/White", F0R_PARAM_BOOL},
        {"Outside: Black/White", F0R_PARAM_BOOL},
        {"Transition", F0R_PARAM_BOOL},
        {"Clip length", F0R_PARAM_DOUBLE},
        {"Frame rate", F0R_PARAM_DOUBLE},
        {"Time in milliseconds", F0R_PARAM_BOOL}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    Filter filter(c.filter);
    ASSERT_EQ(filter.init(), 1);
    const f0r_plugin_info_t info = filter.Info();
    EXPECT_STREQ(info.name, c.name);
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_BGRA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    EXPECT_NE(std::string(info.explanation), "");
    ASSERT_EQ(info.num_params, int(c.params.size()));
    for (int i = 0; i < info.num_params; ++i) {
      EXPECT_STREQ(filter.Param(i).name, c.params[size_t(i)].first);
      EXPECT_EQ(filter.Param(i).type, c.params[size_t(i)].second);
    }
    filter.deinit();
  }
}

TEST(Frei0rFilter, ValuesMapOntoTheDeclaredRangeAndBack) {
  struct Case {
    const char* filter;
    int index;
    double set;  // NAN: not set, the default
    double get;
  };
  const Case cases[] = {
      {"lumov_hotspot", 0, NAN, 0.5},            // X-Position, default 0 of -100 to 100
      {"lumov_hotspot", 2, NAN, 15.0 / 90.0},    // Radius, default 25 of 10 to 100
      {"lumov_hotspot", 3, NAN, 125.0 / 200.0},  // Intensity, default 25
      {"lumov_hotspot", 6, NAN, 1.0},            // Transition, on
      {"lumov_hotspot", 0, 0.25, 0.25},
      {"lumov_hotspot", 0, 1.7, 1.0},  // clamped
      {"lumov_hotspot", 0, -3.0, 0.0},
      {"lumov_hotspot", 4, 0.49, 0.0},  // on/off: below a half is off
      {"lumov_hotspot", 4, 0.5, 1.0},
      {"lumov_mirror", 0, 0.4, 1.0 / 3.0},  // a choice rounds to the nearest index
      {"lumov_mirror", 1, 0.9, 1.0},
      {"lumov_mirror", 2, NAN, 0.0},     // progressive
      {"lumov_mirror", 2, 0.5, 0.5},     // top field first
      {"lumov_multiple", 0, NAN, 0.0},   // Number of Blocks 2 of 2 to 10
      {"lumov_multiple", 0, 0.49, 0.5},  // 5.92 blocks are 6
      {"lumov_multiple", 2, 0.501960784313725, 128.0 / 255.0},
      {"lumov_hotspotmove", 10, NAN, 250.0 / 1000000.0},  // Clip length
      {"lumov_hotspotmove", 11, NAN, 25.0 / 1000.0},      // Frame rate
      {"lumov_hotspotmove", 12, NAN, 0.0},                // seconds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " parameter " + std::to_string(c.index) + " set " +
                 std::to_string(c.set));
    Filter filter(c.filter);
    ASSERT_EQ(filter.init(), 1);
    f0r_instance_t instance = filter.construct(32, 16);
    ASSERT_NE(instance, nullptr);
    if (!std::isnan(c.set)) filter.Set(instance, c.index, c.set);
    EXPECT_NEAR(filter.Get(instance, c.index), c.get, 1e-12);
    filter.Set(instance, c.index, NAN);  // ignored
    EXPECT_NEAR(filter.Get(instance, c.index), c.get, 1e-12);
    filter.destruct(instance);
    filter.deinit();
  }
}

// The host's own readers clamp again, so only the frames show what the effect was given: a value
// outside 0 to 1 renders as the nearer end.
TEST(Frei0rFilter, ValuesOutsideZeroToOneRenderAsTheNearerEnd) {
  struct Case {
    const char* filter;
    int index;
    double outside;
    double end;
  };
  const Case cases[] = {
      {"lumov_hotspot", 2, 1.7, 1.0},   // Radius 163, beyond the largest, 100
      {"lumov_hotspot", 0, -3.0, 0.0},  // X-Position -700
      {"lumov_multiple", 0, 1.7, 1.0},  // 16 blocks, beyond the most, 10
      {"lumov_mirror", 0, 1.7, 1.0},    // choice 5 of 4, which the effect takes for "None"
  };
  constexpr unsigned kWidth = 64;
  constexpr unsigned kHeight = 48;
  const std::vector<uint32_t> in = Frame(kWidth, kHeight);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " parameter " + std::to_string(c.index) + " set " +
                 std::to_string(c.outside));
    Filter filter(c.filter);
    ASSERT_EQ(filter.init(), 1);
    auto render = [&](double value) {
      std::vector<uint32_t> out(in.size());
      f0r_instance_t instance = filter.construct(kWidth, kHeight);
      if (instance == nullptr) return out;
      if (std::string(c.filter) == "lumov_mirror") filter.Set(instance, 1 - c.index, 1.0);
      filter.Set(instance, c.index, value);
      filter.update(instance, 0.0, in.data(), out.data());
      filter.destruct(instance);
      return out;
    };
    const std::vector<uint32_t> atEnd = render(c.end);
    EXPECT_EQ(render(c.outside), atEnd);
    // The parameter matters: the middle of its range renders otherwise.
    EXPECT_NE(render(0.5), atEnd);
    filter.deinit();
  }
}

TEST(Frei0rFilter, EffectsSeeBgrWithAZeroFourthByteAndTheFourthBytePassesUntouched) {
  LogDir logs;
  constexpr unsigned kWidth = 48;
  constexpr unsigned kHeight = 32;
  const std::vector<uint32_t> in = Frame(kWidth, kHeight);
  {
    // Complete frame both ways: the colour bytes turn by 180 degrees, the fourth byte stays.
    Filter filter("lumov_mirror");
    ASSERT_EQ(filter.init(), 1);
    f0r_instance_t instance = filter.construct(kWidth, kHeight);
    ASSERT_NE(instance, nullptr);
    filter.Set(instance, 0, 1.0);
    filter.Set(instance, 1, 1.0);
    std::vector<uint32_t> out(in.size(), 0xDEADBEEF);
    filter.update(instance, 0.0, in.data(), out.data());
    for (unsigned y = 0; y < kHeight; ++y) {
      for (unsigned x = 0; x < kWidth; ++x) {
        for (unsigned b = 0; b < 3; ++b)
          ASSERT_EQ(Byte(out, kWidth, x, y, b),
                    Byte(in, kWidth, kWidth - 1 - x, kHeight - 1 - y, b));
        ASSERT_EQ(Byte(out, kWidth, x, y, 3), Byte(in, kWidth, x, y, 3));
      }
    }
    filter.destruct(instance);
    filter.deinit();
  }
  {
    // A 100 frame in red 255, green 128, blue 0 lands as the bytes 0, 128, 255 of BGRA.
    Filter filter("lumov_multiple");
    ASSERT_EQ(filter.init(), 1);
    f0r_instance_t instance = filter.construct(kWidth, kHeight);
    ASSERT_NE(instance, nullptr);
    const double values[] = {0.0, 1.0, 1.0, 128.0 / 255.0, 0.0};
    for (int i = 0; i < 5; ++i) filter.Set(instance, i, values[i]);
    std::vector<uint32_t> out(in.size());
    filter.update(instance, 0.0, in.data(), out.data());
    for (const auto& [x, y] : {std::pair{0u, 0u}, {kWidth / 2, kHeight / 2 - 1}}) {
      EXPECT_EQ(Byte(out, kWidth, x, y, 0), 0);
      EXPECT_EQ(Byte(out, kWidth, x, y, 1), 128);
      EXPECT_EQ(Byte(out, kWidth, x, y, 2), 255);
      EXPECT_EQ(Byte(out, kWidth, x, y, 3), Byte(in, kWidth, x, y, 3));
    }
    // Multiple shrinks its input in place: every later frame is still the whole frame.
    for (int frame = 1; frame < 3; ++frame) {
      std::vector<uint32_t> again(in.size());
      filter.update(instance, frame / 25.0, in.data(), again.data());
      EXPECT_EQ(again, out) << "frame " << frame;
    }
    filter.destruct(instance);
    filter.deinit();
  }
  {
    // Black and white inside and out with intensity 0: Hotspot's grey of a 32-bit pixel is the
    // sum of its four bytes over four, which the host's fourth byte would change.
    Filter filter("lumov_hotspot");
    ASSERT_EQ(filter.init(), 1);
    f0r_instance_t instance = filter.construct(kWidth, kHeight);
    ASSERT_NE(instance, nullptr);
    filter.Set(instance, 3, 0.5);
    filter.Set(instance, 4, 1.0);
    filter.Set(instance, 5, 1.0);
    std::vector<uint32_t> out(in.size());
    filter.update(instance, 0.0, in.data(), out.data());
    for (unsigned x = 0; x < kWidth; ++x) {
      const int mean =
          (Byte(in, kWidth, x, 3, 0) + Byte(in, kWidth, x, 3, 1) + Byte(in, kWidth, x, 3, 2)) / 4;
      ASSERT_EQ(Byte(out, kWidth, x, 3, 0), mean);
      ASSERT_EQ(Byte(out, kWidth, x, 3, 2), mean);
      ASSERT_EQ(Byte(out, kWidth, x, 3, 3), Byte(in, kWidth, x, 3, 3));
    }
    filter.destruct(instance);
    filter.deinit();
  }
  ExpectEveryObjectDestroyed(logs, "LumovMirror", "Mirror");
  ExpectEveryObjectDestroyed(logs, "LumovMultiple", "Multiple");
  ExpectEveryObjectDestroyed(logs, "LumovHotspot", "RenderHotspot");
}

// Frames whose fourth bytes are all alike (an opaque frame: FFmpeg's, MLT's) and frames where one
// pixel differs, first, last (past the last whole block of pixels) or in between.
TEST(Frei0rFilter, TheFourthBytePassesUntouchedWhetherAllAlikeOrNot) {
  constexpr unsigned kWidth = 45;
  constexpr unsigned kHeight = 31;
  constexpr size_t kLast = size_t(kWidth) * kHeight - 1;
  const size_t differing[] = {SIZE_MAX, 0, kLast, kLast / 2};
  Filter filter("lumov_mirror");
  ASSERT_EQ(filter.init(), 1);
  f0r_instance_t instance = filter.construct(kWidth, kHeight);
  ASSERT_NE(instance, nullptr);
  filter.Set(instance, 0, 1.0);
  filter.Set(instance, 1, 1.0);
  for (const size_t odd : differing) {
    SCOPED_TRACE("pixel " + std::to_string(odd) + " differs");
    std::vector<uint32_t> in = Frame(kWidth, kHeight);
    auto* bytes = reinterpret_cast<uint8_t*>(in.data());
    for (size_t i = 0; i <= kLast; ++i) bytes[i * 4 + 3] = i == odd ? 0x12 : 0xFF;
    std::vector<uint32_t> out(in.size());
    filter.update(instance, 0.0, in.data(), out.data());
    for (unsigned y = 0; y < kHeight; ++y) {
      for (unsigned x = 0; x < kWidth; ++x) {
        ASSERT_EQ(Byte(out, kWidth, x, y, 3), Byte(in, kWidth, x, y, 3)) << x << ", " << y;
        ASSERT_EQ(Byte(out, kWidth, x, y, 0), Byte(in, kWidth, kWidth - 1 - x, kHeight - 1 - y, 0));
      }
    }
  }
  filter.destruct(instance);
  filter.deinit();
}

// The spot's column in a frame of HotspotMove: the column of the brightest pixel of row 0 of
// a black frame, lit only inside the spot.
unsigned SpotColumn(const Filter& filter, f0r_instance_t instance, double time) {
  constexpr unsigned kWidth = 64;
  const std::vector<uint32_t> black(kWidth * 8, 0);
  std::vector<uint32_t> out(black.size());
  filter.update(instance, time, black.data(), out.data());
  unsigned best = 0;
  for (unsigned x = 0; x < kWidth; ++x)
    if (Byte(out, kWidth, x, 4, 1) > Byte(out, kWidth, best, 4, 1)) best = x;
  return best;
}

TEST(Frei0rFilter, HotspotMoveFindsTheFrameNumberInSecondsOrMilliseconds) {
  Filter filter("lumov_hotspotmove");
  ASSERT_EQ(filter.init(), 1);
  f0r_instance_t instance = filter.construct(64, 8);
  ASSERT_NE(instance, nullptr);
  // Moving from the left edge (0) to the right edge (64) over 9 frames at 4 frames per second,
  // transition on: frame n has its brightest pixel at column 8n.
  filter.Set(instance, 0, 1.0);
  filter.Set(instance, 1, 0.0);
  filter.Set(instance, 3, 1.0);
  filter.Set(instance, 10, 9.0 / 1000000.0);
  filter.Set(instance, 11, 4.0 / 1000.0);
  EXPECT_EQ(SpotColumn(filter, instance, 0.0), 0u);
  EXPECT_EQ(SpotColumn(filter, instance, 0.5), 16u);  // frame 2
  EXPECT_EQ(SpotColumn(filter, instance, 1.25), 40u);
  // The test calls as MLT and GStreamer do: seconds, unless the host says otherwise.
  filter.Set(instance, 12, 1.0);
  EXPECT_EQ(SpotColumn(filter, instance, 500.0), 16u);
  EXPECT_EQ(SpotColumn(filter, instance, 1249.9), 40u);
  filter.Set(instance, 12, 0.0);
  EXPECT_EQ(SpotColumn(filter, instance, 0.5), 16u);
  filter.destruct(instance);
  filter.deinit();
}

TEST(Frei0rFilter, TheModuleStaysLoadedUntilTheLastInstanceGoes) {
  // MLT initializes once per filter and deinitializes before it destroys the instances.
  LogDir logs;
  Filter filter("lumov_mirror");
  ASSERT_EQ(filter.init(), 1);
  ASSERT_EQ(filter.init(), 1);
  f0r_instance_t first = filter.construct(16, 8);
  f0r_instance_t second = filter.construct(16, 8);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  filter.deinit();
  filter.deinit();
  filter.deinit();  // one too many: ignored
  EXPECT_FALSE(Closed(logs, "LumovMirror"));
  const std::vector<uint32_t> in = Frame(16, 8);
  std::vector<uint32_t> out(in.size());
  filter.Set(first, 0, 1.0);
  filter.update(first, 0.0, in.data(), out.data());
  EXPECT_EQ(Byte(out, 16, 0, 0, 0), Byte(in, 16, 15, 0, 0));
  filter.destruct(first);
  EXPECT_FALSE(Closed(logs, "LumovMirror"));
  filter.destruct(second);
  EXPECT_TRUE(Closed(logs, "LumovMirror"));
  ExpectEveryObjectDestroyed(logs, "LumovMirror", "Mirror");
  // Loaded again, with the same description.
  ASSERT_EQ(filter.init(), 1);
  EXPECT_EQ(filter.Info().num_params, 3);
  filter.deinit();
}

TEST(Frei0rFilter, AMissingOrBrokenModuleFailsAtInitWithOneLineNamingIt) {
  TempDir dir;
  ::setenv("LUMOV_PLUGIN_PATH", dir.Path().c_str(), 1);
  {
    Filter filter("lumov_mirror");
    testing::internal::CaptureStderr();
    EXPECT_EQ(filter.init(), 0);
    EXPECT_EQ(filter.construct(16, 8), nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "lumov_mirror: cannot find the module LumovMirror.fex in " +
                        dir.Path().string() + " (LUMOV_PLUGIN_PATH names other folders)\n");
    EXPECT_STREQ(filter.Info().name, "lumov_mirror");
    EXPECT_EQ(filter.Info().num_params, 0);
    filter.deinit();
  }
  std::ofstream(dir / "LumovMirror.fex") << "not a module\n";
  {
    Filter filter("lumov_mirror");
    testing::internal::CaptureStderr();
    EXPECT_EQ(filter.init(), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(
        said.find("lumov_mirror: cannot load the module " + (dir / "LumovMirror.fex").string()), 0u)
        << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
  }
  ::unsetenv("LUMOV_PLUGIN_PATH");
}

TEST(Frei0rFilter, AFrameSizeOrAFrameTheEffectRefusesFailsCleanly) {
  LogDir logs;
  {
    // Frames whose rows the host images cannot address.
    Filter filter("lumov_mirror");
    ASSERT_EQ(filter.init(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(filter.construct(1u << 29, 8), nullptr);
    EXPECT_EQ(filter.construct(0, 8), nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("LumovMirror.fex: no room for frames of 536870912x8\n"), std::string::npos)
        << said;
    filter.deinit();
  }
  ExpectEveryObjectDestroyed(logs, "LumovMirror", "Mirror");

  std::ofstream(logs.Path() / "LumovRefusing.sem");
  ::setenv("LUMOV_PLUGIN_PATH", LUMOV_REFUSING_DIR, 1);
  Filter filter("lumov_mirror");
  ASSERT_EQ(filter.init(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(filter.construct(4096, 8), nullptr);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "lumov_mirror: " + std::string(LUMOV_REFUSING_DIR) +
                      "/LumovMirror.fex: Refusing (test) refuses frames of 4096x8 (code 23130)\n");

  f0r_instance_t instance = filter.construct(16, 8);
  ASSERT_NE(instance, nullptr);
  std::vector<uint32_t> in = Frame(16, 8);
  std::vector<uint32_t> out(in.size());
  testing::internal::CaptureStderr();
  reinterpret_cast<uint8_t*>(in.data())[0] = 255;
  for (int frame = 0; frame < 2; ++frame) {
    std::fill(out.begin(), out.end(), 0u);
    filter.update(instance, frame, in.data(), out.data());
    EXPECT_EQ(out, in);  // the host's frame as it came, the fourth byte included
  }
  said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("Refusing (test) refused frame 0 (code 23130)"), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);  // once per instance
  reinterpret_cast<uint8_t*>(in.data())[0] = 1;
  filter.update(instance, 2.0, in.data(), out.data());
  for (unsigned x = 0; x < 16; ++x) EXPECT_EQ(Byte(out, 16, x, 1, 2), Byte(in, 16, x, 1, 2));
  filter.destruct(instance);
  filter.deinit();
  ::unsetenv("LUMOV_PLUGIN_PATH");
  ExpectEveryObjectDestroyed(logs, "LumovRefusing", "Refusing");
}

TEST(Frei0rFilter, InstancesInSeveralThreadsShareTheModuleSafely) {
  // As MLT's worker threads do: one instance per thread, all at once, with the module's log on.
  LogDir logs;
  Filter filter("lumov_hotspot");
  ASSERT_EQ(filter.init(), 1);
  constexpr unsigned kWidth = 64;
  constexpr unsigned kHeight = 48;
  const std::vector<uint32_t> in = Frame(kWidth, kHeight);
  auto render = [&](double x) {
    f0r_instance_t instance = filter.construct(kWidth, kHeight);
    std::vector<uint32_t> out(in.size());
    if (instance == nullptr) return out;
    filter.Set(instance, 0, x);
    filter.Set(instance, 4, 1.0);
    filter.update(instance, 0.0, in.data(), out.data());
    filter.destruct(instance);
    return out;
  };
  constexpr int kThreads = 4;
  constexpr int kRounds = 10;
  std::vector<std::vector<uint32_t>> expected;
  for (int t = 0; t < kThreads; ++t) expected.push_back(render(0.2 * t));
  std::vector<std::thread> threads;
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round)
        wrong[size_t(t)] += render(0.2 * t) != expected[size_t(t)];
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
  filter.deinit();
  EXPECT_TRUE(Closed(logs, "LumovHotspot"));
  ExpectEveryObjectDestroyed(logs, "LumovHotspot", "RenderHotspot");
  // Every line whole: a time stamp, and the image data lines of each object together.
  const auto lines = ReadLines(logs.LogPath("LumovHotspot"));
  for (const std::string& line : lines) ASSERT_EQ(line.substr(2, 1) + line.substr(5, 1), "::");
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("ProcessBegin   Image Data:") == std::string::npos) continue;
    ASSERT_LT(i + 5, lines.size());
    EXPECT_NE(lines[i + 1].find("Width      = 64"), std::string::npos);
    EXPECT_NE(lines[i + 5].find("FieldMode"), std::string::npos);
  }
}

}  // namespace
}  // namespace lumov::test
