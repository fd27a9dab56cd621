// The host's image operations that the effects rely on: Resample (sizes, averaging, bilinear
// enlarging, refused factors), CopyTo and Clear across storage orders and strides, and the
// factory's PrepareOutput with the input's format, and pixels deferred or copied later.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

#include "support.h"

// The allocations this program makes, counted while `countingAllocations` is set. Both ends are
// replaced, so that a sanitizer's own operators never see a block of the other's.
std::atomic<bool> countingAllocations{false};
std::atomic<int> allocationsCounted{0};

void* operator new(size_t bytes) {
  if (countingAllocations) ++allocationsCounted;
  if (void* block = std::malloc(bytes == 0 ? 1 : bytes)) return block;
  throw std::bad_alloc();
}
// GCC takes the library's blocks, not these, for what operator delete gets.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, size_t) noexcept {
  std::free(block);
}
#pragma GCC diagnostic pop

namespace lumov::test {
namespace {

using host::ImageShape;

struct Storage {
  const char* name;
  bool bottomUp;
  uint32_t rowPadding;
  bool negativeStride;
};

const Storage kStorages[] = {
    {"top-down", false, 0, false},         {"top-down, padded", false, 6, false},
    {"bottom-up", true, 0, false},         {"top-down, padded, negative stride", false, 5, true},
    {"bottom-up, padded", true, 3, false}, {"bottom-up, padded, negative stride", true, 2, true},
};

ImageShape Shape(uint32_t width, uint32_t height, uint32_t bitDepth,
                 const Storage& storage = kStorages[0]) {
  ImageShape shape;
  shape.width = width;
  shape.height = height;
  shape.bitDepth = bitDepth;
  shape.bottomUp = storage.bottomUp;
  shape.rowPadding = storage.rowPadding;
  shape.negativeStride = storage.negativeStride;
  return shape;
}

TEST(ResampleTest, NewSizeIsTheRoundedProductAndNeverBelowOnePixel) {
  struct Case {
    uint32_t width;
    uint32_t height;
    double sx;
    double sy;
    uint32_t newWidth;
    uint32_t newHeight;
  };
  const Case cases[] = {
      {720, 576, 1.0 / 7, 1.0 / 7, 103, 82},
      {1920, 1080, 0.5, 0.5, 960, 540},
      {5, 5, 0.5, 0.5, 3, 3},
      {3, 3, 0.1, 0.1, 1, 1},
      {4, 4, 1e-12, 3.0, 1, 12},
      {10, 10, 2.5, 2.5, 25, 25},
      {6, 4, 2.0, 0.5, 12, 2},
      {7, 5, 1.0, 1.0, 7, 5},
      {7, 5, 1.04, 0.96, 7, 5},
  };
  for (const Storage& storage : {kStorages[0], kStorages[5]}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << storage.name << ", " << c.width << "x" << c.height
                                      << " by " << c.sx << ", " << c.sy);
      auto image = MakeImage(Shape(c.width, c.height, 24, storage));
      EXPECT_EQ(image->Resample(c.sx, c.sy, 0, 0), 0);
      EXPECT_EQ(image->GetWidth(), c.newWidth);
      EXPECT_EQ(image->GetHeight(), c.newHeight);
      // Only the size changes.
      ImageShape expected = Shape(c.newWidth, c.newHeight, 24, storage);
      EXPECT_EQ(image->Shape(), expected);
      EXPECT_EQ(image->GetRowStride() < 0, storage.negativeStride);
      EXPECT_EQ(image->GetRefCount(), 1);
    }
  }
}

TEST(ResampleTest, RefusedFactorsLeaveTheImageAsItIs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  const double refused[] = {0.0, -0.0, -0.5, -2.0, nan, infinity, -infinity};
  auto image = MakeImage(Shape(9, 6, 32, kStorages[4]));
  Fill(*image, [](uint32_t x, uint32_t y, uint32_t b) { return x * 29 + y * 7 + b; });
  const std::vector<uint8_t> before = PictureBytes(*image);
  const int32_t stride = image->GetRowStride();
  uint8_t* pixels = image->GetPixels();
  std::vector<std::pair<double, double>> factors;
  for (double factor : refused) {
    factors.emplace_back(factor, 0.5);
    factors.emplace_back(2.0, factor);
  }
  // Rows too long for a 32-bit stride: refused before anything is allocated.
  factors.emplace_back(1e8, 1.0);
  for (const auto& [sx, sy] : factors) {
    SCOPED_TRACE(testing::Message() << "factors " << sx << ", " << sy);
    EXPECT_NE(image->Resample(sx, sy, 0, 0), 0);
    EXPECT_EQ(image->GetWidth(), 9u);
    EXPECT_EQ(image->GetHeight(), 6u);
    EXPECT_EQ(image->GetRowStride(), stride);
    EXPECT_EQ(image->GetPixels(), pixels);
    EXPECT_EQ(PictureBytes(*image), before);
  }
  EXPECT_EQ(image->GetRefCount(), 1);
}

// Reducing averages the area each new pixel covers, every byte of a pixel on its own.
TEST(ResampleTest, ReducingAveragesTheCoveredArea) {
  for (const Storage& storage : kStorages) {
    SCOPED_TRACE(storage.name);
    // Two 2 x 2 blocks side by side.
    auto halves = MakeImage(Shape(4, 2, 32, storage));
    const uint8_t values[2][4] = {{10, 20, 200, 100}, {30, 41, 0, 250}};
    Fill(*halves, [&](uint32_t x, uint32_t y, uint32_t b) { return values[y][x] + b; });
    ASSERT_EQ(halves->Resample(0.5, 0.5, 0, 0), 0);
    ASSERT_EQ(halves->GetWidth(), 2u);
    ASSERT_EQ(halves->GetHeight(), 1u);
    // (10 + 20 + 30 + 41) / 4 = 25.25 and (200 + 100 + 0 + 250) / 4 = 137.5, plus b.
    EXPECT_EQ(PictureBytes(*halves), (std::vector<uint8_t>{25, 26, 27, 28, 138, 139, 140, 141}));

    // Three columns into two: each new column covers one and a half old ones.
    auto thirds = MakeImage(Shape(3, 3, 8, storage));
    const uint8_t columns[3] = {0, 90, 180};
    Fill(*thirds, [&](uint32_t x, uint32_t, uint32_t) { return columns[x]; });
    ASSERT_EQ(thirds->Resample(2.0 / 3, 1.0, 0, 0), 0);
    // (0 + 90 / 2) / 1.5 = 30 and (90 / 2 + 180) / 1.5 = 150.
    EXPECT_EQ(PictureBytes(*thirds), (std::vector<uint8_t>{30, 150, 30, 150, 30, 150}));

    // Six pixels into one: 663 / 6 is exactly 110.5, which rounds up, as every half does.
    auto sixths = MakeImage(Shape(6, 1, 8, storage));
    const uint8_t row[6] = {16, 108, 162, 88, 210, 79};
    Fill(*sixths, [&](uint32_t x, uint32_t, uint32_t) { return row[x]; });
    ASSERT_EQ(sixths->Resample(1.0 / 6, 1.0, 0, 0), 0);
    EXPECT_EQ(PictureBytes(*sixths), std::vector<uint8_t>{111});
    EXPECT_EQ(sixths->GetRefCount(), 1);
    EXPECT_EQ(halves->GetRefCount(), 1);
    EXPECT_EQ(thirds->GetRefCount(), 1);
  }
}

// Enlarging interpolates between the two nearest old pixels, held at the edges; rows count
// from the top of the picture whatever the storage.
TEST(ResampleTest, EnlargingIsBilinear) {
  for (const Storage& storage : kStorages) {
    SCOPED_TRACE(storage.name);
    auto row = MakeImage(Shape(2, 1, 8, storage));
    row->Row(0)[0] = 0;
    row->Row(0)[1] = 200;
    ASSERT_EQ(row->Resample(2.0, 1.0, 0, 0), 0);
    EXPECT_EQ(PictureBytes(*row), (std::vector<uint8_t>{0, 50, 150, 200}));

    auto column = MakeImage(Shape(1, 2, 24, storage));
    Fill(*column, [](uint32_t, uint32_t y, uint32_t b) { return y * 200 + b; });
    ASSERT_EQ(column->Resample(1.0, 2.0, 0, 0), 0);
    EXPECT_EQ(PictureBytes(*column),
              (std::vector<uint8_t>{0, 1, 2, 50, 51, 52, 150, 151, 152, 200, 201, 202}));
    EXPECT_EQ(row->GetRefCount(), 1);
    EXPECT_EQ(column->GetRefCount(), 1);
  }
}

// One axis shrunk while the other grows: each axis as on its own, the shrunk one by area
// averages, the grown one bilinear. Three samples {0, 90, 180} into two: each new one covers one
// and a half old ones, (0 + 90 / 2) / 1.5 = 30 and (90 / 2 + 180) / 1.5 = 150; the one sample of
// the other axis, doubled, is held.
TEST(ResampleTest, OneAxisShrinksWhileTheOtherGrows) {
  struct Case {
    const char* name;
    uint32_t width;
    uint32_t height;
    double sx;
    double sy;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {"a row shrunk across, grown down", 3, 1, 2.0 / 3, 2.0, {30, 150, 30, 150}},
      {"a column grown across, shrunk down", 1, 3, 2.0, 2.0 / 3, {30, 30, 150, 150}},
  };
  for (const Storage& storage : kStorages) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << storage.name << ", " << c.name);
      auto image = MakeImage(Shape(c.width, c.height, 8, storage));
      Fill(*image, [](uint32_t x, uint32_t y, uint32_t) { return (x + y) * 90; });
      ASSERT_EQ(image->Resample(c.sx, c.sy, 0, 0), 0);
      ASSERT_EQ(image->GetWidth(), 2u);
      ASSERT_EQ(image->GetHeight(), 2u);
      EXPECT_EQ(PictureBytes(*image), c.expected);
      EXPECT_EQ(image->GetRefCount(), 1);
    }
  }
}

TEST(ResampleTest, AnEvenPictureReducesToItsEvenValue) {
  auto image = MakeImage(Shape(720, 576, 32, kStorages[2]));
  Fill(*image, [](uint32_t, uint32_t, uint32_t b) { return 17 * (b + 1); });
  ASSERT_EQ(image->Resample(1.0 / 7, 1.0 / 7, 0, 0), 0);
  const std::vector<uint8_t> bytes = PictureBytes(*image);
  ASSERT_EQ(bytes.size(), size_t(103) * 82 * 4);
  for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 17 * (i % 4 + 1)) << i;
}

// Every reduced sample is the exact area average, rounded half up, whichever way the sums are
// taken: whole runs of pixels or weighted ones, sums that fit 16 bits (totals that are powers of
// two and others), single or double precision, or 64-bit integers.
TEST(ResampleTest, ReducingGivesExactAreaAveragesForEverySumWidth) {
  struct Case {
    uint32_t width;
    uint32_t height;
    uint32_t newWidth;
    uint32_t newHeight;
  };
  const Case cases[] = {
      {8, 6, 4, 3},        // runs of 2 x 2, a total of 4
      {12, 8, 3, 2},       // 4 x 4, 16
      {9, 9, 3, 3},        // 3 x 3, 9
      {200, 3, 1, 3},      // a run of 200 across
      {10, 7, 4, 3},       // weighted both ways
      {17, 17, 1, 1},      // 289: beyond 16-bit sums
      {300, 300, 1, 1},    // 90000: beyond single precision
      {4200, 4100, 1, 1},  // beyond 32 bits
  };
  std::mt19937 random(25);
  for (const Case& c : cases) {
    for (const auto& [bitDepth, storage] :
         {std::pair{8u, kStorages[1]}, {32u, kStorages[0]}, {32u, kStorages[3]}}) {
      // The largest pictures are summed byte by byte below: one pixel size is enough there.
      if (bitDepth != 8 && c.width * c.height > 100000) continue;
      SCOPED_TRACE(testing::Message()
                   << c.width << "x" << c.height << " to " << c.newWidth << "x" << c.newHeight
                   << ", " << bitDepth << " bits, " << storage.name);
      auto image = MakeImage(Shape(c.width, c.height, bitDepth, storage));
      // Many samples at the extremes, so that sums reach their largest and halves occur.
      Fill(*image, [&](uint32_t, uint32_t, uint32_t) {
        const uint32_t value = random() % 4;
        return value == 0 ? 255u : value == 1 ? 0u : random() % 256;
      });
      const std::vector<uint8_t> before = PictureBytes(*image);
      ASSERT_EQ(image->Resample(double(c.newWidth) / c.width, double(c.newHeight) / c.height, 0, 0),
                0);
      ASSERT_EQ(image->GetWidth(), c.newWidth);
      ASSERT_EQ(image->GetHeight(), c.newHeight);
      // An input pixel is newWidth units wide, an output pixel width units: the weight of one in
      // the other is the overlap of the two in those units.
      const auto overlap = [](uint64_t out, uint64_t outUnits, uint64_t in, uint64_t inUnits) {
        const uint64_t low = std::max(out * outUnits, in * inUnits);
        const uint64_t high = std::min((out + 1) * outUnits, (in + 1) * inUnits);
        return high > low ? high - low : 0;
      };
      const uint32_t bytes = bitDepth / 8;
      const uint64_t total = uint64_t(c.width) * c.height;
      std::vector<uint8_t> expected;
      for (uint32_t y = 0; y < c.newHeight; ++y) {
        for (uint32_t x = 0; x < c.newWidth; ++x) {
          for (uint32_t b = 0; b < bytes; ++b) {
            uint64_t sum = 0;
            for (uint32_t v = 0; v < c.height; ++v) {
              const uint64_t down = overlap(y, c.height, v, c.newHeight);
              if (down == 0) continue;
              for (uint32_t u = 0; u < c.width; ++u) {
                const uint64_t across = overlap(x, c.width, u, c.newWidth);
                sum += down * across * before[(size_t(v) * c.width + u) * bytes + b];
              }
            }
            expected.push_back(uint8_t((2 * sum + total) / (2 * total)));
          }
        }
      }
      EXPECT_EQ(PictureBytes(*image), expected);
      EXPECT_EQ(image->GetRefCount(), 1);
    }
  }
}

// The memory of an image over someone else's pixels lives as long as the image uses it: until the
// image goes, or until a Resample that enlarges gives it memory of its own. A reduction works in
// the caller's memory, which then holds the reduced rows: no new memory for the picture.
TEST(WrapTest, TheKeeperGoesWithTheImageOrItsLastUseOfTheMemory) {
  enum class Change { None, Reduced, Enlarged };
  for (const Change change : {Change::None, Change::Reduced, Change::Enlarged}) {
    SCOPED_TRACE(int(change));
    // 4 x 2 pixels of 4 bytes, byte i holding i: each 2 x 2 block averages to whole numbers.
    auto pixels = std::make_shared<std::vector<uint8_t>>(4 * 2 * 4);
    std::iota(pixels->begin(), pixels->end(), uint8_t(0));
    const std::weak_ptr<std::vector<uint8_t>> watched = pixels;
    uint8_t* lent = pixels->data();
    ComRef<host::Image> image = host::Image::Wrap(Shape(4, 2, 32), lent, pixels);
    ASSERT_TRUE(image);
    pixels.reset();
    EXPECT_FALSE(watched.expired());
    EXPECT_FALSE(image->OwnsPixels());
    EXPECT_EQ(image->Row(1)[0], 16);
    if (change == Change::Reduced) {
      ASSERT_EQ(image->Resample(0.5, 0.5, 0, 0), 0);
      // The caller's memory is read below: it must still be there.
      ASSERT_FALSE(watched.expired());
      EXPECT_FALSE(image->OwnsPixels());
      EXPECT_EQ(image->GetPixels(), lent);
      const std::vector<uint8_t> reduced = {10, 11, 12, 13, 18, 19, 20, 21};
      EXPECT_EQ(PictureBytes(*image), reduced);
      EXPECT_EQ(std::vector<uint8_t>(lent, lent + reduced.size()), reduced);
    } else if (change == Change::Enlarged) {
      ASSERT_EQ(image->Resample(2.0, 2.0, 0, 0), 0);
      EXPECT_TRUE(watched.expired());
      EXPECT_TRUE(image->OwnsPixels());
      EXPECT_EQ(image->Row(3)[0], 16);
    }
    EXPECT_EQ(image->GetRefCount(), 1);
    image.Reset();
    EXPECT_TRUE(watched.expired());
  }
}

// Reducing a picture stored top down allocates nothing: the image keeps its memory, and rows of
// the new size, padding included, follow one another from its start.
TEST(ResampleTest, ReducingTopDownRowsKeepsTheMemory) {
  for (const Storage& storage : {kStorages[0], kStorages[1]}) {
    SCOPED_TRACE(storage.name);
    auto image = MakeImage(Shape(6, 4, 24, storage));
    Fill(*image,
         [](uint32_t x, uint32_t y, uint32_t b) { return 10 * (x / 2) + 100 * (y / 2) + b; });
    uint8_t* const pixels = image->GetPixels();
    ASSERT_EQ(image->Resample(0.5, 0.5, 0, 0), 0);
    EXPECT_EQ(image->GetPixels(), pixels);
    EXPECT_EQ(image->GetRowStride(), int32_t(3 * 3 + storage.rowPadding));
    EXPECT_EQ(PictureBytes(*image), (std::vector<uint8_t>{0, 1, 2, 10, 11, 12, 20, 21, 22, 100, 101,
                                                          102, 110, 111, 112, 120, 121, 122}));
    for (uint32_t y = 0; y < 2; ++y)
      for (uint32_t i = 0; i < storage.rowPadding; ++i)
        EXPECT_EQ(image->Row(y)[9 + i], 0) << "row " << y << ", padding byte " << i;
    EXPECT_EQ(image->GetRefCount(), 1);
  }
}

// A render resamples every frame alike, and after the first allocates nothing for it.
TEST(ResampleTest, ReducingFramesOfOneSizeAllocatesNothingAfterTheFirst) {
  for (const uint32_t bitDepth : {24u, 32u}) {
    SCOPED_TRACE(bitDepth);
    for (int frame = 0; frame < 3; ++frame) {
      auto image = MakeImage(Shape(64, 36, bitDepth));
      Fill(*image, [](uint32_t x, uint32_t y, uint32_t b) { return x + 3 * y + b; });
      allocationsCounted = 0;
      countingAllocations = true;
      const int32_t result = image->Resample(0.5, 0.5, 0, 0);
      countingAllocations = false;
      ASSERT_EQ(result, 0);
      EXPECT_EQ(image->Width(), 32u);
      if (frame > 0) {
        EXPECT_EQ(allocationsCounted, 0) << "frame " << frame;
      }
      EXPECT_EQ(image->GetRefCount(), 1);
    }
  }
}

TEST(CopyToTest, CopiesPictureRowsBetweenStorages) {
  for (const Storage& from : kStorages) {
    for (const Storage& to : kStorages) {
      SCOPED_TRACE(testing::Message() << from.name << " into " << to.name);
      auto source = MakeImage(Shape(5, 4, 24, from));
      auto target = MakeImage(Shape(5, 4, 24, to));
      Fill(*source, [](uint32_t x, uint32_t y, uint32_t b) { return 1 + x * 13 + y * 50 + b; });
      EXPECT_EQ(source->CopyTo(target.get(), kCopyMode), 0);
      EXPECT_EQ(PictureBytes(*target), PictureBytes(*source));
      EXPECT_EQ(source->GetRefCount(), 1);
      EXPECT_EQ(target->GetRefCount(), 1);
    }
  }
}

TEST(CopyToTest, OnlyTheCommonPartAndOnlyAtTheSameDepth) {
  auto source = MakeImage(Shape(4, 3, 8));
  Fill(*source, [](uint32_t x, uint32_t y, uint32_t) { return 10 * y + x + 1; });
  auto smaller = MakeImage(Shape(2, 2, 8, kStorages[2]));
  EXPECT_EQ(source->CopyTo(smaller.get(), kCopyMode), 0);
  EXPECT_EQ(PictureBytes(*smaller), (std::vector<uint8_t>{1, 2, 11, 12}));

  auto deeper = MakeImage(Shape(4, 3, 16));
  EXPECT_NE(source->CopyTo(deeper.get(), kCopyMode), 0);
  EXPECT_EQ(PictureBytes(*deeper), std::vector<uint8_t>(24, 0));
  for (auto* image : {source.get(), smaller.get(), deeper.get()})
    EXPECT_EQ(image->GetRefCount(), 1);
}

// Pictures of a huge page (2 MiB) and more lie in memory of their own: every byte of their rows
// and padding is there and zero when made, copies and enlargements into them are whole, and they
// can be made and freed again and again.
TEST(LargeImageTest, EveryByteIsThereZeroedAndCopiedWhole) {
  struct Case {
    uint32_t width, height;
    const Storage& storage;
  };
  const Case cases[] = {{1024, 512, kStorages[0]},   // exactly one huge page
                        {1921, 1081, kStorages[3]},  // padded, negative stride
                        {1001, 700, kStorages[5]}};  // just under one, enlarged below
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ", " << c.storage.name);
      auto image = MakeImage(Shape(c.width, c.height, 32, c.storage));
      const size_t stored = image->RowBytes() + c.storage.rowPadding;
      for (uint32_t y = 0; y < c.height; ++y) {
        const uint8_t* row = image->Row(y);
        ASSERT_TRUE(std::all_of(row, row + stored, [](uint8_t b) { return b == 0; })) << y;
      }
      Fill(*image, [](uint32_t x, uint32_t y, uint32_t b) { return x * 7 + y * 3 + b; });
      auto copy = MakeImage(Shape(c.width, c.height, 32, kStorages[4]));
      ASSERT_EQ(image->CopyTo(copy.get(), kCopyMode), 0);
      EXPECT_EQ(PictureBytes(*copy), PictureBytes(*image));

      ASSERT_EQ(image->Resample(1.5, 1.5, 0, 0), 0);
      ASSERT_EQ(image->Height(), uint32_t(std::round(c.height * 1.5)));
      for (uint32_t y = 0; y < image->Height(); ++y) {
        const uint8_t* padding = image->Row(y) + image->RowBytes();
        ASSERT_TRUE(std::all_of(padding, padding + c.storage.rowPadding, [](uint8_t b) {
          return b == 0;
        })) << y;
      }
      EXPECT_EQ(image->Row(0)[0], 0);
      EXPECT_EQ(image->GetRefCount(), 1);
      EXPECT_EQ(copy->GetRefCount(), 1);
    }
  }
}

TEST(ClearTest, EveryByteBecomesZeroPaddingIncluded) {
  for (const Storage& storage : kStorages) {
    SCOPED_TRACE(storage.name);
    auto image = MakeImage(Shape(3, 4, 24, storage));
    const size_t rowBytes = image->RowBytes();
    for (uint32_t y = 0; y < image->Height(); ++y)
      std::fill(image->Row(y), image->Row(y) + rowBytes + storage.rowPadding, 0xAB);
    EXPECT_EQ(image->Clear(), 0);
    for (uint32_t y = 0; y < image->Height(); ++y)
      for (size_t i = 0; i < rowBytes + storage.rowPadding; ++i)
        ASSERT_EQ(image->Row(y)[i], 0) << "row " << y << ", byte " << i;
    EXPECT_EQ(image->GetRefCount(), 1);
  }
}

// Deferred pixels and copies left pending, against the same steps done with pixels made at once:
// after the steps, every picture is the same, and the supply has run only where a step needed the
// pixels.
TEST(DeferredImageTest, PendingCopiesAreExactWhateverNeedsThem) {
  struct Images {
    ComRef<host::Image> source;  // deferred in the second run
    ComRef<host::Image> target;  // the source copied over all of it
    ComRef<host::Image> small;   // covers part of the target
    ComRef<host::Image> large;   // covers all of the target
  };
  const struct {
    const char* name;
    std::function<void(Images&)> step;
    int supplies;  // before the pictures are read back
  } cases[] = {
      {"nothing more", [](Images&) {}, 0},
      {"a copy over part of the target",
       [](Images& i) { EXPECT_EQ(i.small->CopyTo(i.target.get(), kCopyMode), 0); }, 1},
      {"a copy over all of the target",
       [](Images& i) { EXPECT_EQ(i.large->CopyTo(i.target.get(), kCopyMode), 0); }, 0},
      {"the source copied again", [](Images& i) { i.source->CopyTo(i.target.get(), kCopyMode); },
       0},
      {"the target's pixels asked for", [](Images& i) { i.target->GetPixels()[0] ^= 0xFF; }, 1},
      {"the target resampled", [](Images& i) { EXPECT_EQ(i.target->Resample(0.6, 1.5, 0, 0), 0); },
       1},
      {"the target copied on",
       [](Images& i) { EXPECT_EQ(i.target->CopyTo(i.small.get(), kCopyMode), 0); }, 1},
      {"the target cleared", [](Images& i) { EXPECT_EQ(i.target->Clear(), 0); }, 0},
      {"the target copied back over the source",
       [](Images& i) { EXPECT_EQ(i.target->CopyTo(i.source.get(), kCopyMode), 0); }, 1},
      {"the source written", [](Images& i) { i.source->Row(1)[2] = 99; }, 1},
      {"the source cleared", [](Images& i) { EXPECT_EQ(i.source->Clear(), 0); }, 1},
      {"the source resampled", [](Images& i) { EXPECT_EQ(i.source->Resample(0.5, 0.5, 0, 0), 0); },
       1},
      {"the source released", [](Images& i) { i.source.Reset(); }, 1},
  };
  const auto pattern = [](uint32_t x, uint32_t y, uint32_t b) { return 1 + x * 13 + y * 50 + b; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<uint8_t>> pictures[2];
    for (const bool deferred : {false, true}) {
      int supplies = 0;
      Images images{MakeImage(Shape(5, 4, 24, kStorages[2])),
                    MakeImage(Shape(4, 3, 24, kStorages[3])), MakeImage(Shape(2, 2, 24)),
                    MakeImage(Shape(6, 3, 24, kStorages[5]))};
      Fill(*images.small, [](uint32_t x, uint32_t y, uint32_t) { return 200 + x + 3 * y; });
      Fill(*images.large, [](uint32_t x, uint32_t y, uint32_t) { return 150 + x + 7 * y; });
      if (deferred) {
        images.source->Defer([&](host::Image& image) {
          ++supplies;
          Fill(image, pattern);
          return true;
        });
      } else {
        Fill(*images.source, pattern);
      }
      EXPECT_EQ(images.source->CopyTo(images.target.get(), kCopyMode), 0);
      c.step(images);
      if (deferred) {
        EXPECT_EQ(supplies, c.supplies);
      }
      for (host::Image* image :
           {images.source.get(), images.target.get(), images.small.get(), images.large.get()}) {
        pictures[deferred].push_back(image ? PictureBytes(*image) : std::vector<uint8_t>{});
        if (image) {
          EXPECT_FALSE(image->Owed());
          EXPECT_EQ(image->GetRefCount(), 1);
        }
      }
      // Read back or released, the source has been supplied once.
      if (deferred) {
        EXPECT_EQ(supplies, 1);
      }
    }
    EXPECT_EQ(pictures[1], pictures[0]);
  }
}

// A supply that fails leaves the image black, and the copies that waited for it alike.
TEST(DeferredImageTest, AFailedSupplyLeavesZeros) {
  auto source = MakeImage(Shape(3, 2, 32));
  Fill(*source, [](uint32_t, uint32_t, uint32_t) { return 9; });
  auto target = MakeImage(Shape(3, 2, 32));
  Fill(*target, [](uint32_t, uint32_t, uint32_t) { return 7; });
  source->Defer([](host::Image&) { return false; });
  EXPECT_TRUE(source->Owed());
  EXPECT_EQ(source->CopyTo(target.get(), kCopyMode), 0);
  EXPECT_TRUE(target->Owed());
  target->Realize();
  EXPECT_FALSE(source->Owed());
  EXPECT_EQ(PictureBytes(*target), std::vector<uint8_t>(24, 0));
  EXPECT_EQ(PictureBytes(*source), std::vector<uint8_t>(24, 0));
}

TEST(PrepareOutputTest, TheOutputGetsTheInputsFormat) {
  ImageShape shape = Shape(6, 4, 24, kStorages[5]);
  shape.colorSpace = 2;
  shape.fieldMode = 1;
  shape.fieldDominance = 1;
  auto input = MakeImage(shape);
  auto factory = host::New<host::ImageFactory>();
  auto output = host::New<host::ImageHolder>();

  ComRef<IImageFormat> format;
  ASSERT_EQ(input->GetFormat(&IImageFormat::kIid, format.Put()), 0);
  ASSERT_TRUE(format);
  EXPECT_EQ(format->GetRefCount(), 1);
  EXPECT_EQ(factory->PrepareOutput(&kPrepareOutputIid, output.get(), format.get(), 512, 64), 0);
  ASSERT_NE(output->Get(), nullptr);
  EXPECT_EQ(output->Get()->Shape(), shape);
  EXPECT_EQ(output->GetImage(), output->Get());
  // An output already in that format is kept.
  host::Image* prepared = output->Get();
  EXPECT_EQ(factory->PrepareOutput(&kPrepareOutputIid, output.get(), format.get(), 512, 64), 0);
  EXPECT_EQ(output->Get(), prepared);
  // One in another format is replaced.
  output->Set(MakeImage(Shape(6, 4, 32)));
  EXPECT_EQ(factory->PrepareOutput(&kPrepareOutputIid, output.get(), format.get(), 512, 64), 0);
  EXPECT_EQ(output->Get()->Shape(), shape);

  // Without a format, or asked for another interface, nothing is prepared.
  auto empty = host::New<host::ImageHolder>();
  EXPECT_NE(factory->PrepareOutput(&kPrepareOutputIid, empty.get(), nullptr, 512, 64), 0);
  EXPECT_NE(factory->PrepareOutput(&IImageBuffer::kIid, empty.get(), format.get(), 512, 64), 0);
  EXPECT_EQ(empty->Get(), nullptr);

  EXPECT_EQ(format->GetRefCount(), 1);
  for (IRootObject* object : std::initializer_list<IRootObject*>{
           input.get(), factory.get(), output.get(), output->Get(), empty.get()})
    EXPECT_EQ(object->GetRefCount(), 1);
}

TEST(ImageFactoryTest, MakesAnImageOfTheFormatForTheCaller) {
  auto input = MakeImage(Shape(3, 2, 32, kStorages[3]));
  auto factory = host::New<host::ImageFactory>();
  ComRef<IImageFormat> format;
  ASSERT_EQ(input->GetFormat(&IImageFormat::kIid, format.Put()), 0);
  ComRef<IImageBuffer> made;
  ASSERT_EQ(
      factory->CreateImageBufferInstance(&IImageBuffer::kIid, made.Put(), 0, 0, format.get(), 0, 0),
      0);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->GetRefCount(), 1);
  EXPECT_EQ(made->GetWidth(), 3u);
  EXPECT_EQ(made->GetHeight(), 2u);
  EXPECT_EQ(made->GetBitDepth(), 32u);
  EXPECT_EQ(made->GetRowStride(), input->GetRowStride());
  EXPECT_EQ(format->GetRefCount(), 1);
  EXPECT_EQ(factory->GetRefCount(), 1);
}

}  // namespace
}  // namespace lumov::test
