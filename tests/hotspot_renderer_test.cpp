// The light-spot renderer on its own, with the host's images: the shading of both variants, the
// spot's place and size, change detection and the table's memory.
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "../effects/hotspot/hotspot_renderer.h"
#include "support.h"

namespace lumov::test {
namespace {

using Pixel = std::pair<uint32_t, uint32_t>;  // column, row
using Entry = std::pair<int, int>;            // brightness, grey

// Table memory that the test can watch and make fail. The table's entries open the block.
struct WatchedMemory {
  // These counters are static and shared by every test, so SetUp resets them all.
  static inline int allocations = 0;
  static inline int releases = 0;
  static inline bool failNext = false;
  static inline void* last = nullptr;
  static inline size_t lastBytes = 0;
  static inline std::vector<std::string> events;

  // Records the request and its size even when it fails. Only blocks actually handed out are
  // counted, so TearDown can pair allocations with releases.
  static void* Allocate(size_t bytes) {
    events.push_back("allocate");
    lastBytes = bytes;
    // std::exchange reads the flag and clears it, so one request at most fails for each time the
    // flag is set.
    if (std::exchange(failNext, false)) return nullptr;
    ++allocations;
    // Only the newest block is remembered, and Table() reads the entries from it.
    last = ::operator new(bytes);
    return last;
  }
  static void Release(void* block) {
    events.push_back("release");
    ++releases;
    ::operator delete(block);
  }
  // Points at the newest block, even after a renderer has released it. Read it only while that
  // renderer still holds its table.
  static ShadeEntry* Table() { return static_cast<ShadeEntry*>(last); }
};

constexpr TableAllocator kWatched{WatchedMemory::Allocate, WatchedMemory::Release};

// Builds the renderer's table of per-pixel entries for the spot on this image; the result is 0 on
// success or an error code.
int32_t Build(HotspotRenderer& renderer, IImageBuffer* image, const SpotValues& spot) {
  return renderer.BuildTable(image, spot);
}

class HotspotRendererTest : public testing::Test {
 protected:
  void SetUp() override {
    WatchedMemory::allocations = 0;
    WatchedMemory::releases = 0;
    WatchedMemory::failNext = false;
    WatchedMemory::last = nullptr;
    WatchedMemory::lastBytes = 0;
    WatchedMemory::events.clear();
  }
  // Each renderer lives inside its test body, so by this point every table it made must have been
  // handed back.
  void TearDown() override {
    EXPECT_EQ(WatchedMemory::allocations, WatchedMemory::releases) << "a table was not freed";
  }
};

ComRef<host::Image> Uniform(const host::ImageShape& shape, uint8_t value) {
  auto image = MakeImage(shape);
  // Every byte of every pixel gets the same value.
  Fill(*image, [&](uint32_t, uint32_t, uint32_t) { return value; });
  return image;
}

// A picture whose bytes all differ from their neighbours'.
ComRef<host::Image> Varied(const host::ImageShape& shape) {
  auto image = MakeImage(shape);
  Fill(*image,
       [](uint32_t x, uint32_t y, uint32_t b) { return 20 + (x * 7 + y * 13 + b * 29) % 200; });
  return image;
}

// The pixels whose bytes differ between two pictures of one size.
std::set<Pixel> Changed(host::Image& before, host::Image& after) {
  std::set<Pixel> changed;
  // Walks in picture coordinates, so the images' storage order does not matter.
  for (uint32_t y = 0; y < before.Height(); ++y)
    for (uint32_t x = 0; x < before.Width(); ++x)
      if (PixelBytes(before, x, y) != PixelBytes(after, x, y)) changed.insert({x, y});
  return changed;
}

// Builds and applies the spot to a copy of `source`; the shaded copy.
ComRef<host::Image> Shade(ShadingVariant variant, host::Image& source, const SpotValues& spot) {
  // A local renderer, so its table is released when the function returns.
  HotspotRenderer renderer(variant, kWatched);
  auto shaded = MakeImage(source.Shape());
  // The spot is applied to the copy, which leaves `source` unchanged for comparison.
  source.CopyTo(shaded.get(), kCopyMode);
  EXPECT_EQ(Build(renderer, shaded.get(), spot), 0);
  EXPECT_EQ(renderer.ApplyTable(shaded.get()), 0);
  return shaded;
}

TEST(HotspotClamp, ByteFromNewValue) {
  // Values at 256 or above give 255, anything else truncates toward zero, and anything at or below
  // zero gives 0. For example, 255.9 gives 255 and 0.7 gives 0.
  const std::pair<double, int> cases[] = {{255.9, 255},  {256.0, 255}, {300.0, 255}, {255.0, 255},
                                          {254.99, 254}, {1.0, 1},     {0.7, 0},     {0.0, 0},
                                          {-0.0, 0},     {-3.2, 0}};
  for (const auto& [g, expected] : cases) EXPECT_EQ(ClampToByte(g), expected) << g;
}

// A 32-bit pixel of equal bytes on the spot's centre, without Transition: its new bytes.
TEST_F(HotspotRendererTest, ShadesTheSpotByTheVariantsFormulas) {
  struct Case {
    ShadingVariant variant;
    double intensity;
    uint8_t in;
    uint8_t out;
  };
  // The brightness in thousandths is intensity x 25. Plain with 25 gives 625: 100 + 62.5 = 162.5,
  // so 162. Lifted raises by (b + 50) x 0.625, so 100 becomes 193.75 and then 193. Lifted darkens
  // by b x 625 / 1500, so 100 becomes 58.3 and then 58.
  const Case cases[] = {
      {ShadingVariant::Plain, 25, 100, 162},  {ShadingVariant::Plain, -25, 100, 37},
      {ShadingVariant::Plain, -40, 100, 0},   {ShadingVariant::Plain, 100, 100, 255},
      {ShadingVariant::Plain, 25, 0, 0},      {ShadingVariant::Plain, 24, 160, 255},  // 256.0
      {ShadingVariant::Plain, 1.3, 248, 255},                                         // 255.936
      {ShadingVariant::Plain, -39.9, 167, 0},                                         // 0.501
      {ShadingVariant::Plain, -100, 100, 0},                                          // -150
      {ShadingVariant::Lifted, 25, 100, 193}, {ShadingVariant::Lifted, -25, 100, 58},
      {ShadingVariant::Lifted, -40, 100, 33}, {ShadingVariant::Lifted, 100, 100, 255},
      {ShadingVariant::Lifted, 25, 0, 31},    {ShadingVariant::Lifted, 8, 205, 255},  // 256.0
      {ShadingVariant::Lifted, -40, 2, 0},                                            // 0.667
      {ShadingVariant::Lifted, -100, 100, 0},                                         // -66.7
  };
  for (const Case& c : cases) {
    const bool plain = c.variant == ShadingVariant::Plain;
    SCOPED_TRACE(testing::Message() << (plain ? "Plain" : "Lifted") << " intensity " << c.intensity
                                    << " byte " << int(c.in));
    auto source = Uniform(ShapeOf(3, 1), c.in);
    auto shaded =
        Shade(c.variant, *source, {.x = -100, .y = -100, .radius = 10, .intensity = c.intensity});
    // The fourth byte is scaled by Plain only.
    const uint8_t fourth = plain ? c.out : c.in;
    EXPECT_EQ(PixelBytes(*shaded, 0, 0), std::vector<uint8_t>({c.out, c.out, c.out, fourth}));
    EXPECT_EQ(PixelBytes(*shaded, 1, 0), PixelBytes(*source, 1, 0));
  }
}

// A byte under a brightness, straight from the definition.
uint8_t DefinedByte(ShadingVariant variant, int brightness, uint8_t byte) {
  const double b = byte;
  double g = 0.0;
  if (variant == ShadingVariant::Plain)
    g = b + b * (brightness * 0.001);
  else if (brightness > 0)
    g = b + (b + 50.0) * (brightness * 0.001);
  else
    g = b + b * (brightness * (1.0 / 1500.0));
  if (g >= 256.0) return 255;
  if (g <= 0.0) return 0;
  return uint8_t(g);
}

// Every 16-bit brightness on every byte value: on renderers renewed every 4096 values, and all
// of them in turn, then again, on one renderer that keeps what it made for earlier frames (far
// more than a spot of the effects' ranges brings).
TEST_F(HotspotRendererTest, EveryBrightnessShadesEveryByteAsDefined) {
  // 16 x 16 pixels, all inside the spot; between them they hold every byte value in each of
  // their four places.
  auto source = MakeImage(ShapeOf(16, 16));
  // For each b, x + 16y runs through 0 to 255, so each of the four byte places holds every byte
  // value once.
  Fill(*source, [](uint32_t x, uint32_t y, uint32_t b) { return (x + 16 * y + 85 * b) % 256; });
  auto image = MakeImage(source->Shape());
  const std::vector<uint8_t> before = PictureBytes(*source);
  const auto shadesAsDefined = [&](HotspotRenderer& renderer, ShadingVariant variant,
                                   int brightness) {
    // Plain scales all four bytes of a pixel, Lifted only the first three.
    const size_t scaled = variant == ShadingVariant::Plain ? 4 : 3;
    std::vector<uint8_t> expected = before;
    for (size_t i = 0; i < expected.size(); ++i)
      if (i % 4 < scaled) expected[i] = DefinedByte(variant, brightness, before[i]);
    // Half a thousandth further from zero truncates to the brightness itself.
    const double intensity = (brightness + (brightness < 0 ? -0.5 : 0.5)) / 25.0;
    source->CopyTo(image.get(), kCopyMode);
    // Radius 1000 is 80 pixels here, which puts all 256 pixels inside the spot.
    return Build(renderer, image.get(), {.radius = 1000, .intensity = intensity}) == 0 &&
           renderer.ApplyTable(image.get()) == 0 && PictureBytes(*image) == expected;
  };
  for (const ShadingVariant variant : {ShadingVariant::Plain, ShadingVariant::Lifted}) {
    const char* name = variant == ShadingVariant::Plain ? "Plain" : "Lifted";
    std::unique_ptr<HotspotRenderer> fresh;
    for (int brightness = -32768; brightness <= 32767; ++brightness) {
      // This fires on the first value, -32768, too, so each variant gets 16 fresh renderers.
      if (brightness % 4096 == 0) fresh = std::make_unique<HotspotRenderer>(variant, kWatched);
      ASSERT_TRUE(shadesAsDefined(*fresh, variant, brightness)) << name << " " << brightness;
      // Without Transition every inside pixel gets the full brightness, and the table's first
      // entry shows it.
      ASSERT_EQ(WatchedMemory::Table()[0].brightness, brightness);
    }
    // From 1 up, so that the first bytes it keeps are not all 0 or 255; the second sweep looks
    // at a sample.
    HotspotRenderer lasting(variant, kWatched);
    for (const int stride : {1, 16}) {
      for (int step = 1; step <= 65536; step += stride) {
        // The cast wraps: 32767 is followed by -32768 at step 32768, and step 65536 gives 0.
        const int brightness = int16_t(step);
        ASSERT_TRUE(shadesAsDefined(lasting, variant, brightness))
            << name << " " << brightness << (stride == 1 ? "" : ", again");
      }
    }
  }
}

// The brightness is the low 16 bits of the truncated thousandths; what 32 bits cannot hold
// (and NaN) counts as 0, so such an intensity leaves the spot's brightness alone.
TEST_F(HotspotRendererTest, BrightnessKeepsTheLow16BitsOfItsThousandths) {
  const std::pair<double, uint8_t> cases[] = {
      {1400, 0},       // 35000 thousandths wrap to -30536: darker, not brighter
      {2621.44, 100},  // 65536 thousandths: low bits 0
      {1e12, 100},
      {-1e12, 100},
      {std::numeric_limits<double>::infinity(), 100},
      {std::numeric_limits<double>::quiet_NaN(), 100},
  };
  auto source = Uniform(ShapeOf(2, 1), 100);
  for (const auto& [intensity, out] : cases) {
    // The pixel is on the centre, so Transition's factor is 1 and both settings must agree.
    for (const bool transition : {false, true}) {
      SCOPED_TRACE(testing::Message() << "intensity " << intensity << " transition " << transition);
      auto shaded = Shade(
          ShadingVariant::Plain, *source,
          {.x = -100, .y = -100, .radius = 10, .intensity = intensity, .transition = transition});
      EXPECT_EQ(PixelBytes(*shaded, 0, 0), std::vector<uint8_t>(4, out));
    }
  }
}

TEST_F(HotspotRendererTest, PlacesTheSpotInPictureRowsWhateverTheStorage) {
  struct Case {
    const char* name;
    uint32_t width, height;
    double x, y, radius;
    std::set<Pixel> lit;
  };
  // Radius 37.5 of an 8-wide picture is 1.5 pixels; radius 100 of a 16-wide one is 8.
  std::set<Pixel> wideDisc;
  // The 16 x 8 disc around (8, 4) with radius 8 would need rows -4 to 12, so only rows 0 to 7
  // remain.
  for (uint32_t r = 0; r < 8; ++r)
    for (uint32_t c = 0; c < 16; ++c)
      if ((int(c) - 8) * (int(c) - 8) + (int(r) - 4) * (int(r) - 4) <= 64) wideDisc.insert({c, r});
  const Case cases[] = {
      {"(-100,-100) is pixel (0,0)", 8, 6, -100, -100, 0, {{0, 0}}},
      {"(0,0) is pixel (W/2,H/2)", 8, 6, 0, 0, 0, {{4, 3}}},
      {"(100,100) is (W,H), past the last pixel", 8, 6, 100, 100, 0, {}},
      {"1.5 pixels around (W,H)", 8, 6, 100, 100, 37.5, {{7, 5}}},
      {"1.5 pixels around (0,0)", 8, 6, -100, -100, 37.5, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
      {"radius 100 is W/2, cut off at top and bottom", 16, 8, 0, 0, 100, wideDisc},
  };
  struct Storage {
    const char* name;
    bool bottomUp, negativeStride;
    uint32_t rowPadding;
  };
  const Storage storages[] = {{"top-down", false, false, 0},
                              {"bottom-up", true, false, 0},
                              {"negative stride", false, true, 0},
                              {"bottom-up, negative stride, padded", true, true, 12}};
  for (const Storage& storage : storages) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << storage.name);
      host::ImageShape shape = ShapeOf(c.width, c.height);
      shape.bottomUp = storage.bottomUp;
      shape.negativeStride = storage.negativeStride;
      shape.rowPadding = storage.rowPadding;
      // However the rows are stored, row 0 must be the picture's top row.
      auto source = Uniform(shape, 100);
      for (const ShadingVariant variant : {ShadingVariant::Plain, ShadingVariant::Lifted}) {
        auto shaded =
            Shade(variant, *source, {.x = c.x, .y = c.y, .radius = c.radius, .intensity = 25});
        EXPECT_EQ(Changed(*source, *shaded), c.lit);
      }
    }
  }
}

TEST_F(HotspotRendererTest, TheRimIsInsideButTransitionLeavesItsBrightness) {
  // 16 x 8, centre (8, 4), radius 8: pixel (0, 4) lies on the rim, (1, 4) just inside,
  // (0, 3) outside.
  auto source = MakeImage(ShapeOf(16, 8));
  Fill(*source, [](uint32_t, uint32_t, uint32_t b) { return 10 * (b + 1); });
  // Radius 100 on 16 columns is 8 pixels. Intensity 100 is a strength of 2.5 at the centre,
  // falling linearly to 0 at the rim.
  auto shaded = Shade(ShadingVariant::Plain, *source,
                      {.radius = 100, .intensity = 100, .insideGrey = 1, .transition = 1});
  // (0, 4) lies 8 from the centre, on the rim, so it is inside. Transition gives it no brightness,
  // and the grey of 10, 20, 30 and 40 is 25.
  EXPECT_EQ(PixelBytes(*shaded, 0, 4), std::vector<uint8_t>(4, 25));  // grey only
  // Brightness 2.5 x 1/8 = 312 thousandths: 25 + 7.8.
  EXPECT_EQ(PixelBytes(*shaded, 1, 4), std::vector<uint8_t>(4, 32));
  EXPECT_EQ(PixelBytes(*shaded, 0, 3), PixelBytes(*source, 0, 3));
}

TEST_F(HotspotRendererTest, WithoutRadiusOnlyTheCentrePixelIsInsideAndGetsNoBrightness) {
  auto source = MakeImage(ShapeOf(4, 3));
  Fill(*source, [](uint32_t, uint32_t, uint32_t b) { return 10 * (b + 1); });
  struct Case {
    bool insideGrey;
    std::set<Pixel> changed;
  };
  for (const Case& c : {Case{1, {{0, 0}}}, Case{0, {}}}) {
    for (const ShadingVariant variant : {ShadingVariant::Plain, ShadingVariant::Lifted}) {
      // Radius 0 leaves only pixel (0, 0) at distance 0 ≤ 0. With Transition, the strength there
      // is set to 0, because the rim falls at the centre.
      auto shaded = Shade(variant, *source,
                          {.x = -100,
                           .y = -100,
                           .radius = 0,
                           .intensity = 100,
                           .insideGrey = c.insideGrey,
                           .transition = 1});
      EXPECT_EQ(Changed(*source, *shaded), c.changed);
      if (c.insideGrey) {
        // Plain's grey averages all four bytes, (10 + 20 + 30 + 40) / 4 = 25. Lifted's averages
        // the first three, 60 / 3 = 20, and writes it into all four.
        const uint8_t mean = variant == ShadingVariant::Plain ? 25 : 20;
        EXPECT_EQ(PixelBytes(*shaded, 0, 0), std::vector<uint8_t>(4, mean));
      }
    }
  }
}

TEST_F(HotspotRendererTest, GreyStepsOfEveryPixelSize) {
  struct Case {
    const char* name;
    ShadingVariant variant;
    uint32_t bitDepth;
    std::vector<uint8_t> in;
    double intensity;
    bool grey;
    std::vector<uint8_t> out;
  };
  const auto plain = ShadingVariant::Plain;
  const auto lifted = ShadingVariant::Lifted;
  // The grey is a truncated mean. Plain on 8 bytes sums the first four, 100, and divides by 8 to
  // get 12. Lifted on 32 bits: 10, 20, 30 and 7 grey to 110, and intensity 25 lifts the first
  // three to 110 + 160 x 0.625 = 210. The 8-byte Lifted case greys to 20 and lifts the first three
  // to 63.75, so 63.
  const Case cases[] = {
      {"3 bytes", plain, 24, {10, 20, 31}, 0, 1, {20, 20, 20}},
      {"3 bytes", lifted, 24, {10, 20, 31}, 0, 1, {20, 20, 20}},
      {"the fourth byte in the mean", plain, 32, {10, 20, 30, 41}, 0, 1, {25, 25, 25, 25}},
      {"the mean of three into the fourth", lifted, 32, {10, 20, 30, 41}, 0, 1, {20, 20, 20, 20}},
      {"the fourth byte scaled", plain, 32, {100, 100, 100, 100}, 25, 0, {162, 162, 162, 162}},
      {"the fourth byte kept", lifted, 32, {100, 100, 100, 100}, 25, 0, {193, 193, 193, 100}},
      {"grey, then brighter", plain, 32, {100, 110, 120, 10}, 25, 1, {138, 138, 138, 138}},
      {"grey, then brighter", lifted, 32, {100, 110, 120, 7}, 25, 1, {210, 210, 210, 110}},
      {"8 bytes: four in the sum, eight in the division",
       plain,
       64,
       {10, 20, 30, 40, 50, 60, 70, 80},
       0,
       1,
       {12, 12, 12, 12, 12, 12, 12, 12}},
      {"8 bytes: four scaled",
       plain,
       64,
       {10, 20, 30, 40, 50, 60, 70, 80},
       25,
       0,
       {16, 32, 48, 65, 50, 60, 70, 80}},
      {"8 bytes",
       lifted,
       64,
       {10, 20, 30, 40, 50, 60, 70, 80},
       25,
       1,
       {63, 63, 63, 20, 20, 20, 20, 20}},
      {"2 bytes", plain, 16, {10, 21}, 0, 1, {15, 15}},
      {"1 byte", plain, 8, {77}, 25, 1, {125}},
      {"12 bits are 1 byte", plain, 12, {77}, 25, 0, {125}},
  };
  for (const Case& c : cases) {
    for (const bool inside : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.name << (c.variant == plain ? ", Plain" : ", Lifted")
                                      << (inside ? ", inside" : ", outside"));
      auto source = MakeImage(ShapeOf(2, 1, c.bitDepth));
      // Every pixel gets the same bytes, c.in[b] for byte place b.
      Fill(*source, [&](uint32_t, uint32_t, uint32_t b) { return c.in[b]; });
      // Pixel 0 is in the spot, pixel 1 outside; outside, only the grey step applies.
      const SpotValues spot{.x = -100,
                            .y = -100,
                            .radius = 10,
                            .intensity = c.intensity,
                            .insideGrey = inside && c.grey,
                            .outsideGrey = !inside && c.grey};
      auto shaded = Shade(c.variant, *source, spot);
      if (inside) {
        EXPECT_EQ(PixelBytes(*shaded, 0, 0), c.out);
      } else if (c.intensity == 0) {
        EXPECT_EQ(PixelBytes(*shaded, 1, 0), c.out);
      } else if (!c.grey) {
        EXPECT_EQ(PixelBytes(*shaded, 1, 0), c.in);
      }
    }
  }
}

TEST_F(HotspotRendererTest, PixelsTooSmallForTheVariantAreLeftAlone) {
  struct Case {
    ShadingVariant variant;
    uint32_t bitDepth;
  };
  // Plain leaves pixels under 8 bits alone and Lifted those under 24, even though the table builds
  // for them.
  for (const Case& c : {Case{ShadingVariant::Plain, 4}, Case{ShadingVariant::Plain, 7},
                        Case{ShadingVariant::Lifted, 8}, Case{ShadingVariant::Lifted, 16},
                        Case{ShadingVariant::Lifted, 23}}) {
    SCOPED_TRACE(testing::Message() << c.bitDepth << " bits");
    host::ImageShape shape = ShapeOf(5, 3, c.bitDepth);
    auto image = MakeImage(shape);
    for (uint32_t y = 0; y < 3; ++y)
      for (size_t i = 0; i < image->RowBytes(); ++i) image->Row(y)[i] = uint8_t(40 + 10 * i + y);
    const std::vector<uint8_t> before = PictureBytes(*image);
    HotspotRenderer renderer(c.variant, kWatched);
    ASSERT_EQ(Build(renderer, image.get(),
                    {.radius = 100, .intensity = 100, .insideGrey = 1, .outsideGrey = 1}),
              0);
    EXPECT_EQ(renderer.ApplyTable(image.get()), kNoFittingImage);
    EXPECT_EQ(PictureBytes(*image), before);
  }
}

// 10 x 10, centre (5, 5), radius 2 pixels: exactly the pixels with dx^2 + dy^2 <= 4 are inside.
TEST_F(HotspotRendererTest, OnlyPixelsInsideTheSpotChangeBrightness) {
  // Varied bytes are never 0, so any brightness of 625 thousandths or more either way changes the
  // centre pixel's first byte.
  auto source = Varied(ShapeOf(10, 10));
  std::set<Pixel> inside;
  for (uint32_t r = 0; r < 10; ++r)
    for (uint32_t c = 0; c < 10; ++c)
      if ((int(c) - 5) * (int(c) - 5) + (int(r) - 5) * (int(r) - 5) <= 4) inside.insert({c, r});
  for (const ShadingVariant variant : {ShadingVariant::Plain, ShadingVariant::Lifted}) {
    for (const bool transition : {false, true}) {
      for (const double intensity : {-100.0, -40.0, -25.0, 0.0, 0.4, 25.0, 100.0}) {
        SCOPED_TRACE(testing::Message()
                     << "intensity " << intensity << " transition " << transition);
        auto shaded = Shade(variant, *source,
                            {.radius = 40, .intensity = intensity, .transition = transition});
        const std::set<Pixel> changed = Changed(*source, *shaded);
        // Both sets are sorted, which std::includes needs. Intensity 0.4 is only 10 thousandths,
        // so it may change few pixels or none; only containment is checked.
        EXPECT_TRUE(std::includes(inside.begin(), inside.end(), changed.begin(), changed.end()));
        if (intensity == 0.0) {
          EXPECT_TRUE(changed.empty());
        } else if (intensity <= -25.0 || intensity >= 25.0) {
          EXPECT_TRUE(changed.contains({5, 5}));
        }
      }
    }
  }
}

// The table entry of pixel (c, r) straight from its definition, one square root per pixel.
Entry DefinedEntry(const SpotValues& spot, uint32_t width, uint32_t height, uint32_t c,
                   uint32_t r) {
  const double w = width, h = height;
  // Maps -100 to 0 and 100 to the full width. For example, x = 13.7 on 37 columns gives 113.7 x 37
  // / 200 = 21.03.
  const double cx = ((spot.x + 100.0) * w) * 0.005;
  const double cy = ((spot.y + 100.0) * h) * 0.005;
  // The radius is a percentage of half the width; the height takes no part.
  const double radius = ((w * 0.5) * spot.radius) * 0.01;
  const double d = std::sqrt((c - cx) * (c - cx) + (r - cy) * (r - cy));
  // Written as !(d <= radius) so that NaN in the centre or the radius counts as outside. A
  // negative radius puts every pixel outside.
  if (!(d <= radius)) return {0, spot.outsideGrey};
  double strength = spot.intensity * 0.025;
  // Radius 0 gives strength 0 here, without dividing. An infinite radius gives (inf - d) / inf =
  // NaN, which the check below turns into 0.
  if (spot.transition) strength = radius == 0.0 ? 0.0 : strength * ((radius - d) / radius);
  const double thousandths = strength * 1000.0;
  // NaN fails both comparisons. Values outside int32 also give 0; those that fit keep only their
  // low 16 bits.
  const bool fits = thousandths > -2147483649.0 && thousandths < 2147483648.0;
  return {fits ? int16_t(int32_t(thousandths)) : 0, spot.insideGrey};
}

// The table skips the square root where a pixel is plainly outside and the shading skips the
// table there; both must give what the definition gives, pixel by pixel, wherever the spot is.
TEST_F(HotspotRendererTest, TablesAndShadingFollowTheDefinitionEverywhere) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const SpotValues spots[] = {
      {.radius = 25, .intensity = 25},
      {.x = 13.7, .y = -41.2, .radius = 33.3, .intensity = -60, .transition = 1},
      {.x = -100, .y = -100, .radius = 10, .intensity = 25},
      // On 37 x 23, centre (18.7, 5.0) and radius 3.05: row 8 holds only column 19.
      {.x = 1.0810810810810811, .y = -56.52173913043478, .radius = 16.486, .intensity = 25},
      {.x = 100, .y = 100, .radius = 100, .intensity = 25, .transition = 1},
      {.x = -150, .y = 20, .radius = 60, .intensity = 25},
      {.x = 180, .y = -20, .radius = 60, .intensity = 80, .insideGrey = 1},
      {.x = 0, .y = -300, .radius = 90, .intensity = 25},
      {.x = 0, .y = 350, .radius = 90, .intensity = 25, .outsideGrey = 1},
      {.radius = 1000, .intensity = 100, .transition = 1},
      {.radius = 1e300, .intensity = 25},
      {.radius = 1e-160, .intensity = 25, .insideGrey = 1},
      {.x = -100, .y = -100, .radius = 0, .intensity = 25, .insideGrey = 1},
      {.radius = -5, .intensity = 25, .insideGrey = 1, .outsideGrey = 1},
      {.x = 1e300, .radius = 50, .intensity = 25, .outsideGrey = 1},
      {.x = -1e300, .radius = 50, .intensity = 25},
      {.x = nan, .radius = 50, .intensity = 25, .outsideGrey = 1},
      {.y = nan, .radius = 50, .intensity = 25},
      {.radius = nan, .intensity = 25, .insideGrey = 1},
      {.x = inf, .radius = 50, .intensity = 25},
      {.y = -inf, .radius = 50, .intensity = 25},
      {.radius = inf, .intensity = 50, .transition = 1},
      {.radius = inf, .intensity = 50, .insideGrey = 1},
      {.radius = 25, .intensity = nan, .insideGrey = 1, .transition = 1},
  };
  struct Size {
    uint32_t width, height;
  };
  const std::vector<uint8_t> colour{40, 80, 120, 200};
  for (const Size size : {Size{37, 23}, Size{1, 9}, Size{9, 1}, Size{64, 48}}) {
    for (const ShadingVariant variant : {ShadingVariant::Plain, ShadingVariant::Lifted}) {
      // One renderer goes through all spots, rebuilding its table each time.
      HotspotRenderer renderer(variant, kWatched);
      for (size_t i = 0; i < std::size(spots); ++i) {
        const SpotValues& spot = spots[i];
        SCOPED_TRACE(testing::Message()
                     << "spot " << i << " on " << size.width << " x " << size.height);
        // The fill below overwrites the zeros with one colour in every pixel.
        auto image = Uniform(ShapeOf(size.width, size.height), 0);
        Fill(*image, [&](uint32_t, uint32_t, uint32_t b) { return colour[b]; });
        ASSERT_EQ(Build(renderer, image.get(), spot), 0);
        const ShadeEntry* table = WatchedMemory::Table();
        ASSERT_EQ(renderer.ApplyTable(image.get()), 0);
        // Pixels of one colour with equal entries come out equal; an entry of nothing leaves
        // the colour.
        std::map<Entry, std::vector<uint8_t>> outputs{{{0, 0}, colour}};
        for (uint32_t r = 0; r < size.height; ++r) {
          for (uint32_t c = 0; c < size.width; ++c) {
            // The table holds one entry per pixel in row order, row 0 being the picture's top row.
            const ShadeEntry& entry = table[r * size.width + c];
            const std::pair<int, int> defined = DefinedEntry(spot, size.width, size.height, c, r);
            ASSERT_EQ(Entry(entry.brightness, entry.grey), defined) << "entry of " << c << "," << r;
            const std::vector<uint8_t> pixel = PixelBytes(*image, c, r);
            // emplace inserts only if the key is new; otherwise it returns the stored output,
            // which this pixel must then match.
            ASSERT_EQ(pixel, outputs.emplace(defined, pixel).first->second)
                << "pixel " << c << "," << r;
          }
        }
      }
    }
  }
}

TEST_F(HotspotRendererTest, ChangeDetection) {
  auto image = Varied(ShapeOf(12, 7));
  HotspotRenderer renderer(ShadingVariant::Plain, kWatched);
  // On 12 x 7 the centre is (110 x 0.06, 80 x 0.035) = (6.6, 2.8), so the nearest pixel is (7, 3).
  const SpotValues first{.x = 10, .y = -20, .radius = 30, .intensity = 40, .transition = 1};
  ASSERT_EQ(Build(renderer, image.get(), first), 0);
  ASSERT_EQ(WatchedMemory::allocations, 1);
  ShadeEntry* table = WatchedMemory::Table();
  const size_t entries = 12 * 7;
  const std::vector<ShadeEntry> built(table, table + entries);
  const auto entryAt = [&](size_t i) { return Entry(table[i].brightness, table[i].grey); };
  // A mark no build makes, on the spot's centre pixel (7, 3), to see whether the table was
  // written again.
  const size_t centre = 3 * 12 + 7;
  // Grey 7 can only come from here, because builds set grey from the spot's 0/1 flags.
  const auto mark = [&] { table[centre] = {12345, 7}; };

  // Same values, same size (another image of it): nothing is rebuilt.
  mark();
  auto sameSize = Varied(ShapeOf(12, 7));
  // Change detection looks at the values and the size, not at which image it is given.
  EXPECT_EQ(Build(renderer, sameSize.get(), first), 0);
  EXPECT_EQ(entryAt(centre), Entry(12345, 7));

  // Any one of the eight values changed: rebuilt in the same table.
  struct Change {
    const char* name;
    void (*apply)(SpotValues&);
  };
  const Change changes[] = {
      {"x", [](SpotValues& s) { s.x += 1e-9; }},
      {"y", [](SpotValues& s) { s.y = 5; }},
      {"radius", [](SpotValues& s) { s.radius = 31; }},
      {"intensity", [](SpotValues& s) { s.intensity = -40; }},
      {"insideGrey", [](SpotValues& s) { s.insideGrey = 1; }},
      {"outsideGrey", [](SpotValues& s) { s.outsideGrey = 1; }},
      {"transition", [](SpotValues& s) { s.transition = 0; }},
      {"spare", [](SpotValues& s) { s.spare = 1; }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    SpotValues changed = first;
    change.apply(changed);
    mark();
    EXPECT_EQ(Build(renderer, image.get(), changed), 0);
    EXPECT_NE(entryAt(centre).second, 7);
    // A rebuild of the same size writes into the same block without allocating again.
    EXPECT_EQ(WatchedMemory::allocations, 1);
    // Puts the first values back, so each change is measured from the same state.
    ASSERT_EQ(Build(renderer, image.get(), first), 0);
  }

  // Only spare changed: the same table as before.
  mark();
  // Spare differs from the last build, so the table is written again and the mark is gone. Every
  // entry must still equal the first build's, because spare enters no entry.
  ASSERT_EQ(Build(renderer, image.get(),
                  {.x = 10, .y = -20, .radius = 30, .intensity = 40, .transition = 1, .spare = 99}),
            0);
  for (size_t i = 0; i < entries; ++i) {
    EXPECT_EQ(entryAt(i), Entry(built[i].brightness, built[i].grey)) << "entry " << i;
  }

  // Another size: the old table is freed and a new one of the new size made.
  WatchedMemory::events.clear();
  auto larger = Varied(ShapeOf(13, 7));
  EXPECT_EQ(Build(renderer, larger.get(), first), 0);
  // The old table is released before the new one is requested.
  EXPECT_EQ(WatchedMemory::events, std::vector<std::string>({"release", "allocate"}));
  // 13 x 7 = 91 entries at least.
  EXPECT_GE(WatchedMemory::lastBytes, 91 * sizeof(ShadeEntry));
}

TEST_F(HotspotRendererTest, AnImageOfAnotherSizeIsLeftUntouched) {
  auto built = Varied(ShapeOf(8, 6));
  HotspotRenderer renderer(ShadingVariant::Lifted, kWatched);
  ASSERT_EQ(Build(renderer, built.get(), {.radius = 100, .intensity = 100, .outsideGrey = 1}), 0);
  for (const auto& [width, height] : {std::pair(9u, 6u), std::pair(8u, 5u), std::pair(6u, 8u)}) {
    auto other = Varied(ShapeOf(width, height));
    const std::vector<uint8_t> before = PictureBytes(*other);
    // A table built for 8 x 6 fits only that size. Transposed 6 x 8 has the same 48 pixels, yet it
    // is still refused.
    EXPECT_EQ(renderer.ApplyTable(other.get()), kNoFittingImage);
    EXPECT_EQ(PictureBytes(*other), before);
  }
  EXPECT_EQ(renderer.ApplyTable(nullptr), kNoFittingImage);
  // The refusals leave the table in place for the size it was built for.
  EXPECT_EQ(renderer.ApplyTable(built.get()), 0);
}

TEST_F(HotspotRendererTest, EmptyImagesGetAnEmptyTable) {
  for (const auto& [width, height] : {std::pair(0u, 5u), std::pair(5u, 0u), std::pair(0u, 0u)}) {
    for (const ShadingVariant variant : {ShadingVariant::Plain, ShadingVariant::Lifted}) {
      auto image = MakeImage(ShapeOf(width, height));
      HotspotRenderer renderer(variant, kWatched);
      // The allocator's calls are not checked here; TearDown still requires them to balance.
      EXPECT_EQ(Build(renderer, image.get(),
                      {.radius = 25, .intensity = 25, .insideGrey = 1, .outsideGrey = 1}),
                0);
      EXPECT_EQ(renderer.ApplyTable(image.get()), 0);
    }
  }
}

TEST_F(HotspotRendererTest, NoImageBuildsNothing) {
  HotspotRenderer renderer(ShadingVariant::Plain, kWatched);
  // No image means no allocator call at all, not even a release.
  EXPECT_EQ(Build(renderer, nullptr, {.radius = 25, .intensity = 25}), kNoFittingImage);
  EXPECT_TRUE(WatchedMemory::events.empty());
}

TEST_F(HotspotRendererTest, AFailedAllocationLeavesNoTableAndIsRetried) {
  auto small = Varied(ShapeOf(6, 4));
  auto image = Varied(ShapeOf(8, 6));
  const std::vector<uint8_t> before = PictureBytes(*image);
  HotspotRenderer renderer(ShadingVariant::Plain, kWatched);
  const SpotValues spot{.radius = 100, .intensity = 50, .outsideGrey = 1};
  // 6 x 4 gives a 24-entry table to start with.
  ASSERT_EQ(Build(renderer, small.get(), spot), 0);

  WatchedMemory::events.clear();
  WatchedMemory::failNext = true;
  EXPECT_EQ(Build(renderer, image.get(), spot), kTableNotAllocated);
  // The old table is released before the failing request for 8 x 6 = 48 entries, so no table
  // remains after it.
  EXPECT_EQ(WatchedMemory::events, std::vector<std::string>({"release", "allocate"}));
  EXPECT_GE(WatchedMemory::lastBytes, 48 * sizeof(ShadeEntry));
  // Neither the new size nor the old one finds a table.
  EXPECT_EQ(renderer.ApplyTable(image.get()), kNoFittingImage);
  EXPECT_EQ(renderer.ApplyTable(small.get()), kNoFittingImage);
  EXPECT_EQ(PictureBytes(*image), before);

  // The same values again: the table is missing, so the allocation is tried again.
  EXPECT_EQ(Build(renderer, image.get(), spot), 0);
  EXPECT_EQ(renderer.ApplyTable(image.get()), 0);
  EXPECT_NE(PictureBytes(*image), before);
}

// An image that only tells its size: a table for it cannot be counted in memory.
class HugeImage : public host::HostObject<host::ImageBufferSlots> {
 public:
  // Both sides are 0xFFFFFFFF. That many entries times an entry's bytes is more than size_t can
  // hold, and no pixel memory exists to go with it.
  uint32_t LUMOV_CALL GetWidth() override { return 0xFFFFFFFFu; }
  uint32_t LUMOV_CALL GetHeight() override { return 0xFFFFFFFFu; }
  int32_t LUMOV_CALL GetRowStride() override { return 0; }
  uint8_t* LUMOV_CALL GetPixels() override { return nullptr; }
  uint32_t LUMOV_CALL GetBitDepth() override { return 32; }
  int32_t LUMOV_CALL GetColorSpace() override { return 0; }
  int32_t LUMOV_CALL IsBottomUp() override { return 0; }
  int32_t LUMOV_CALL GetFieldMode() override { return 0; }
  int32_t LUMOV_CALL GetFieldDominance() override { return 0; }
  int32_t LUMOV_CALL GetFormat(const GUID*, IImageFormat**) override { return host::kUnsupported; }
  int32_t LUMOV_CALL CopyTo(IImageBuffer*, int32_t) override { return host::kUnsupported; }
  int32_t LUMOV_CALL Resample(double, double, int32_t, int32_t) override {
    return host::kUnsupported;
  }
  int32_t LUMOV_CALL Clear() override { return host::kUnsupported; }
};

TEST_F(HotspotRendererTest, ATableTooLargeToCountIsNeverAllocated) {
  auto huge = host::New<HugeImage>();
  HotspotRenderer renderer(ShadingVariant::Lifted, kWatched);
  // Fails before the allocator is asked, so the events stay empty.
  EXPECT_EQ(Build(renderer, huge.get(), {}), kTableNotAllocated);
  EXPECT_TRUE(WatchedMemory::events.empty());
  EXPECT_EQ(renderer.ApplyTable(huge.get()), kNoFittingImage);
  // The renderer must not keep a reference to the image it was given.
  EXPECT_EQ(huge->GetRefCount(), 1);
}

}  // namespace
}  // namespace lumov::test
