// Multiple through the built module: the grid of reduced pictures compared with what the host's
// own Resample gives, the frame band and its colour bytes, and counts that make no grid.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "forwarding_image.h"
#include "support.h"

namespace lumov::test {
namespace {

// Module name that every EffectRig in this file loads.
constexpr const char* kModule = "LumovMultiple";

// The defaults give 32-bit, top-down pixels with no row padding.
host::ImageShape Shape(uint32_t width, uint32_t height, uint32_t bitDepth = 32,
                       bool bottomUp = false, uint32_t rowPadding = 0) {
  host::ImageShape shape;
  shape.width = width;
  shape.height = height;
  shape.bitDepth = bitDepth;
  shape.bottomUp = bottomUp;
  shape.rowPadding = rowPadding;
  return shape;
}

// Every value lies in 1 to 250 and is never 0, so a cleared byte cannot pass for a picture byte.
ComRef<host::Image> VariedPicture(const host::ImageShape& shape) {
  auto image = MakeImage(shape);
  Fill(*image, [](uint32_t x, uint32_t y, uint32_t b) {
    return 1 + (x * 7 + y * 13 + b * 61 + (x * y) % 17) % 250;
  });
  return image;
}

// Empty when equal, else where the first difference is.
std::string FirstDifference(const host::Image& actual, const std::vector<uint8_t>& expected) {
  const std::vector<uint8_t> bytes = PictureBytes(actual);
  if (bytes.size() != expected.size())
    return std::to_string(bytes.size()) + " bytes instead of " + std::to_string(expected.size());
  // The offset is split into rows of RowBytes each. For a 720-wide 32-bit picture, byte 2885 is
  // pixel (1, 1), byte 1.
  const size_t rowBytes = actual.RowBytes();
  const uint32_t pixelBytes = actual.Shape().BytesPerPixel();
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != expected[i])
      return "pixel (" + std::to_string(i % rowBytes / pixelBytes) + ", " +
             std::to_string(i / rowBytes) + ") byte " + std::to_string(i % pixelBytes) + ": " +
             std::to_string(bytes[i]) + " instead of " + std::to_string(expected[i]);
  }
  // Empty on equality, so a failing EXPECT_EQ(..., "") prints the place of the first difference.
  return "";
}

// The source reduced by the host itself, as Multiple asks it to for n blocks.
ComRef<host::Image> Reduced(host::Image& source, uint32_t n) {
  // The copy takes the reduction and leaves `source` as it was. For example, 720 x 576 with n 2
  // gives 360 x 288.
  auto copy = MakeImage(source.Shape());
  EXPECT_EQ(source.CopyTo(copy.get(), kCopyMode), 0);
  EXPECT_EQ(copy->Resample(1.0 / n, 1.0 / n, 0, 0), 0);
  return copy;
}

// Writes `color` over the first bytes of every pixel in the band along the four edges.
void PaintBand(host::Image& picture, uint32_t band, const std::vector<uint8_t>& color) {
  // Band 0 paints nothing. A colour shorter than the pixel leaves the pixel's later bytes as they
  // were. Height 288 with band 45 paints rows 0 to 44 and 243 to 287.
  const uint32_t width = picture.Width(), height = picture.Height();
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      if (y < band || y + band >= height || x < band || x + band >= width)
        std::copy(color.begin(), color.end(), picture.Row(y) + x * picture.Shape().BytesPerPixel());
}

// What a width x height output must hold: the top-left width/n x height/n pixels of `reduced`
// at every place of the n x n grid, as far as `reduced` reaches, and zeros elsewhere.
std::vector<uint8_t> Grid(const host::Image& reduced, uint32_t width, uint32_t height, uint32_t n) {
  const uint32_t bytes = reduced.Shape().BytesPerPixel();
  // Both divisions round down. 720 / 7 gives blocks 102 wide, so n * blockWidth is 714 and columns
  // 714 to 719 stay zero.
  const uint32_t blockWidth = width / n, blockHeight = height / n;
  std::vector<uint8_t> grid(size_t(width) * height * bytes, 0);
  for (uint32_t y = 0; y < n * blockHeight; ++y) {
    for (uint32_t x = 0; x < n * blockWidth; ++x) {
      // Each grid place repeats the block-sized corner of `reduced`. With 360 x 288 blocks, output
      // (400, 300) comes from (40, 12).
      const uint32_t fromX = x % blockWidth, fromY = y % blockHeight;
      // Where `reduced` is smaller than a block, the part of the block it cannot fill stays zero.
      if (fromX >= reduced.Width() || fromY >= reduced.Height()) continue;
      const uint8_t* pixel = reduced.Row(fromY) + fromX * bytes;
      std::copy(pixel, pixel + bytes, grid.begin() + (size_t(y) * width + x) * bytes);
    }
  }
  return grid;
}

TEST(Multiple, DefaultsGiveFourHalfSizePicturesThatCoverTheOutput) {
  // The second shape is 24-bit and bottom-up, with 3 bytes of padding per row.
  for (const auto& shape : {Shape(720, 576), Shape(720, 576, 24, true, 3)}) {
    SCOPED_TRACE(std::to_string(shape.bitDepth) + "-bit" + (shape.bottomUp ? ", bottom-up" : ""));
    EffectRig rig(kModule);
    rig.SetInput(VariedPicture(shape));
    // Made before rendering from the untouched source, as the reference for what the effect should
    // produce.
    auto reduced = Reduced(*rig.Input(), 2);
    ASSERT_EQ(reduced->Width(), 360u);
    ASSERT_EQ(reduced->Height(), 288u);
    // No parameter is set, so the effect's defaults must give two blocks each way.
    rig.RenderFrame();
    EXPECT_EQ(FirstDifference(*rig.Output(), Grid(*reduced, 720, 576, 2)), "");
    // The last output pixel is the last reduced pixel: 719 % 360 = 359 and 575 % 288 = 287.
    EXPECT_EQ(PixelBytes(*rig.Output(), 719, 575), PixelBytes(*reduced, 359, 287));
    EXPECT_EQ(PixelBytes(*rig.Output(), 400, 300), PixelBytes(*reduced, 40, 12));
    // The source holds the reduced picture afterwards.
    EXPECT_EQ(FirstDifference(*rig.Input(), PictureBytes(*reduced)), "");
  }
}

TEST(Multiple, SevenBlocksLeaveClearedStripsOnTheRightAndAtTheBottom) {
  EffectRig rig(kModule);
  rig.SetInput(VariedPicture(Shape(720, 576)));
  auto reduced = Reduced(*rig.Input(), 7);
  rig.Set(0, 7);
  rig.RenderFrame();
  const host::Image& output = *rig.Output();
  EXPECT_EQ(FirstDifference(output, Grid(*reduced, 720, 576, 7)), "");
  // Blocks of 102 x 82: the last one ends at column 713 and row 573.
  EXPECT_EQ(PixelBytes(output, 713, 573), PixelBytes(*reduced, 101, 81));
  // (102, 82) starts the second block on both axes and so repeats reduced (0, 0).
  EXPECT_EQ(PixelBytes(output, 102, 82), PixelBytes(*reduced, 0, 0));
  // One cleared 32-bit pixel.
  const std::vector<uint8_t> cleared(4, 0);
  // The right strip: blocks cover 7 * 102 = 714 columns.
  for (uint32_t y = 0; y < 576; ++y)
    for (uint32_t x = 714; x < 720; ++x)
      ASSERT_EQ(PixelBytes(output, x, y), cleared) << x << ", " << y;
  // The bottom strip: blocks cover 7 * 82 = 574 rows.
  for (uint32_t y = 574; y < 576; ++y)
    for (uint32_t x = 0; x < 720; ++x)
      ASSERT_EQ(PixelBytes(output, x, y), cleared) << x << ", " << y;
}

struct FrameCase {
  const char* name;
  uint32_t bitDepth;
  // Parameter 1; 0 or less draws no frame.
  int32_t frameSize;
  // Parameters 2 to 4.
  int32_t red, green, blue;
  // Band width in pixels of a reduced picture, max(width * frameSize / 800, 1) as computed for the
  // counts test. For example, 360 * 100 / 800 = 45 and 360 * 40 / 800 = 18, while size 1 gives 0,
  // raised to 1.
  uint32_t band;
  std::vector<uint8_t> color;  // the bytes of a frame pixel in memory order
};

TEST(Multiple, FrameBandWidthAndColourBytes) {
  // Bytes come blue, green, red, then 0. Values above 255 keep their low byte: 263 gives 7 and
  // 1000 gives 232. 24-bit pixels have no fourth byte, and 48-bit pixels are given only four
  // bytes.
  const FrameCase cases[] = {
      {"no frame", 32, 0, 255, 128, 0, 0, {}},
      {"negative size", 32, -5, 255, 128, 0, 0, {}},
      {"size 1", 32, 1, 255, 128, 0, 1, {0, 128, 255, 0}},
      {"size 100", 32, 100, 255, 128, 0, 45, {0, 128, 255, 0}},
      {"colours above 255", 32, 100, 263, 511, 1000, 45, {232, 255, 7, 0}},
      {"24-bit pixels", 24, 100, 255, 128, 0, 45, {0, 128, 255}},
      {"48-bit pixels", 48, 40, 1, 2, 3, 18, {3, 2, 1, 0}},
  };
  for (const FrameCase& test : cases) {
    SCOPED_TRACE(test.name);
    EffectRig rig(kModule);
    rig.SetInput(VariedPicture(Shape(720, 576, test.bitDepth)));
    // Two reductions of the same source. `reduced` gets the band painted for the expected picture;
    // `unframed` keeps plain pixels for checks just inside the band.
    auto reduced = Reduced(*rig.Input(), 2);
    auto unframed = Reduced(*rig.Input(), 2);
    PaintBand(*reduced, test.band, test.color);
    rig.Set(1, test.frameSize);
    rig.Set(2, test.red);
    rig.Set(3, test.green);
    rig.Set(4, test.blue);
    rig.RenderFrame();
    const host::Image& output = *rig.Output();
    EXPECT_EQ(FirstDifference(output, Grid(*reduced, 720, 576, 2)), "");
    // The source itself ends up holding the framed reduced picture.
    EXPECT_EQ(FirstDifference(*rig.Input(), PictureBytes(*reduced)), "");
    if (test.band == 0) {
      // With no band, output (0, 0) is the plain reduced pixel.
      EXPECT_EQ(PixelBytes(output, 0, 0), PixelBytes(*unframed, 0, 0));
      continue;
    }
    // Inside the band of the second block in each direction, and just beside it.
    const uint32_t b = test.band;
    // Column 360 + b - 1 is the last band column on the left edge of the second block. Row 388 is
    // reduced row 100, outside the top and bottom bands.
    const std::vector<uint8_t> frame = PixelBytes(output, 360 + b - 1, 288 + 100);
    // Only as many bytes as the colour has are compared, so the last two bytes of a 48-bit pixel
    // are not checked here.
    EXPECT_TRUE(std::equal(test.color.begin(), test.color.end(), frame.begin()));
    // One column to the right, the block holds the plain reduced pixel.
    EXPECT_EQ(PixelBytes(output, 360 + b, 288 + 100), PixelBytes(*unframed, b, 100));
    // On the right edge, output column 720 - b - 1 is reduced column 360 - b - 1, the last before
    // the band. Column 720 - b is the first in it.
    EXPECT_EQ(PixelBytes(output, 720 - b - 1, 100), PixelBytes(*unframed, 360 - b - 1, 100));
    EXPECT_EQ(PixelBytes(output, 720 - b, 100), PixelBytes(*reduced, 360 - b, 100));
    // The same holds at the bottom and top: reduced rows 288 - b - 1 and b lie outside the band,
    // and row b - 1 lies inside.
    EXPECT_EQ(PixelBytes(output, 100, 576 - b - 1), PixelBytes(*unframed, 100, 288 - b - 1));
    EXPECT_EQ(PixelBytes(output, 100, b), PixelBytes(*unframed, 100, b));
    EXPECT_EQ(PixelBytes(output, 100, b - 1), PixelBytes(*reduced, 100, b - 1));
  }
}

TEST(Multiple, ACountOfZeroKeepsThePlainCopyAndTheSource) {
  EffectRig rig(kModule);
  rig.SetInput(VariedPicture(Shape(40, 30)));
  const std::vector<uint8_t> source = PictureBytes(*rig.Input());
  // Count 0 with a frame size of 50: the output must be a plain copy, and the source must keep
  // every byte.
  rig.Set(0, 0);
  rig.Set(1, 50);
  rig.RenderFrame();
  EXPECT_EQ(FirstDifference(*rig.Output(), source), "");
  EXPECT_EQ(FirstDifference(*rig.Input(), source), "");
}

// Blocks of no width or height, or no grid at all, leave the cleared output; the source is still
// reduced (as far as the host accepts the factor) and framed.
TEST(Multiple, CountsThatGiveNoBlocksLeaveTheClearedOutputAndTheFramedSource) {
  // Negative counts and counts above 30, the output height, all give blocks of no height.
  const int32_t counts[] = {-1, -3,      std::numeric_limits<int32_t>::min(), 31,
                            41, 1000000, std::numeric_limits<int32_t>::max()};
  for (int32_t count : counts) {
    SCOPED_TRACE("count " + std::to_string(count));
    EffectRig rig(kModule);
    rig.SetInput(VariedPicture(Shape(40, 30)));
    ComRef<host::Image> expected;
    if (count < 0) {
      // The host refuses a negative factor and leaves the source at its size.
      expected = MakeImage(rig.Input()->Shape());
      ASSERT_EQ(rig.Input()->CopyTo(expected.get(), kCopyMode), 0);
    } else {
      expected = Reduced(*rig.Input(), uint32_t(count));
    }
    // The band follows the reduced width. A negative count leaves 40 columns, giving 40 * 50 / 800
    // = 2; a reduction to a column or two gives 0, raised to 1.
    const uint32_t band = std::max(expected->Width() * 50 / 800, 1u);
    // {3, 2, 1, 0} is red 1, green 2, blue 3 in memory order, matching the parameters set below.
    PaintBand(*expected, band, {3, 2, 1, 0});
    rig.Set(0, count);
    rig.Set(1, 50);
    rig.Set(2, 1);
    rig.Set(3, 2);
    rig.Set(4, 3);
    rig.RenderFrame();
    // The whole 40 x 30 32-bit output must be zeros.
    EXPECT_EQ(FirstDifference(*rig.Output(), std::vector<uint8_t>(40 * 30 * 4, 0)), "");
    EXPECT_EQ(FirstDifference(*rig.Input(), PictureBytes(*expected)), "");
  }

  // Count 30 gives blocks of 40 / 30 = 1 by 30 / 30 = 1 pixel, 30 of them across, so columns 30 to
  // 39 stay zero.
  SCOPED_TRACE("as many blocks as the output is high");
  EffectRig rig(kModule);
  rig.SetInput(VariedPicture(Shape(40, 30)));
  auto reduced = Reduced(*rig.Input(), 30);
  rig.Set(0, 30);
  rig.RenderFrame();
  EXPECT_EQ(FirstDifference(*rig.Output(), Grid(*reduced, 40, 30, 30)), "");
}

// A source whose Resample gives less than asked for, as a host with other rounding might.
class ShrinkingImage : public ForwardingImage {
 public:
  // `shrink` scales both factors before they reach the wrapped image.
  ShrinkingImage(ComRef<host::Image> image, double shrink)
      : ForwardingImage(std::move(image)), shrink(shrink) {}

  // With shrink 0.5, a request for 1/2 becomes 1/4.
  int32_t LUMOV_CALL Resample(double sx, double sy, int32_t a, int32_t b) override {
    return Inner().Resample(sx * shrink, sy * shrink, a, b);
  }

 private:
  double shrink;
};

class BufferHolder : public host::HostObject<IImageHolder> {
 public:
  // GetImage hands out the pointer without taking a reference; the test's `source` keeps the image
  // alive.
  explicit BufferHolder(IImageBuffer* image) : image(image) {}
  IImageBuffer* LUMOV_CALL GetImage() override { return image; }

 private:
  IImageBuffer* image;
};

TEST(Multiple, AReducedPictureSmallerThanTheBlocksIsReadOnlyInside) {
  for (int32_t frameSize : {0, 100}) {
    SCOPED_TRACE("frame size " + std::to_string(frameSize));
    EffectRig rig(kModule);
    auto picture = VariedPicture(Shape(40, 30));
    // Half of what is asked for: 10 x 8 instead of 20 x 15.
    auto expected = Reduced(*picture, 4);
    ASSERT_EQ(expected->Width(), 10u);
    ASSERT_EQ(expected->Height(), 8u);
    // A 10-wide reduced picture gives a band of max(10 * 100 / 800, 1) = 1. {9, 8, 7, 0} is red 7,
    // green 8, blue 9.
    if (frameSize > 0) PaintBand(*expected, 1, {9, 8, 7, 0});
    // Wrapping the picture sends the effect's Resample call through ShrinkingImage.
    auto source = host::New<ShrinkingImage>(picture, 0.5);
    auto holder = host::New<BufferHolder>(source.get());
    // The input list is built by hand, so the effect reads this holder and not one the rig makes.
    IImageHolder* holders[] = {holder.get()};
    InputList inputs{0, holders};
    // The output is set up directly, since Process is called here without Begin.
    rig.Instance().Output().Set(MakeImage(Shape(40, 30)));
    rig.Set(1, frameSize);
    rig.Set(2, 7);
    rig.Set(3, 8);
    rig.Set(4, 9);
    ASSERT_EQ(rig.Effect()->Process(&rig.Instance().Output(), &inputs, &rig.Parameters(),
                                    &rig.Position(), &rig.Images()),
              0);
    // Blocks stay 20 x 15 for the 40 x 30 output. Only the 10 x 8 corner of each is copied, and
    // the rest stays zero.
    EXPECT_EQ(FirstDifference(*rig.Output(), Grid(*expected, 40, 30, 2)), "");
    EXPECT_EQ(FirstDifference(source->Inner(), PictureBytes(*expected)), "");
    // Both are back to the one reference the test holds, so the effect released every reference it
    // took on them.
    EXPECT_EQ(source->GetRefCount(), 1);
    EXPECT_EQ(holder->GetRefCount(), 1);
  }
}

TEST(Multiple, SourceAndOutputOfDifferentFormatsStayInsideBothImages) {
  struct SizeCase {
    host::ImageShape source;
    host::ImageShape output;
  };
  // A larger output, a larger source, and two 24-bit pairs in which one side is bottom-up and the
  // output is 7 or 301 pixels across.
  const SizeCase cases[] = {
      {Shape(100, 80), Shape(300, 200)},
      {Shape(720, 576), Shape(300, 200)},
      {Shape(60, 50, 24, true), Shape(7, 301, 24)},
      {Shape(60, 50, 24), Shape(301, 7, 24, true, 2)},
  };
  for (const SizeCase& test : cases) {
    SCOPED_TRACE(std::to_string(test.source.width) + "x" + std::to_string(test.source.height) +
                 " into " + std::to_string(test.output.width) + "x" +
                 std::to_string(test.output.height));
    EffectRig rig(kModule);
    rig.SetInput(VariedPicture(test.source));
    auto reduced = Reduced(*rig.Input(), 2);
    std::vector<uint8_t> color = {30, 20, 10, 0};
    // The frame colour is cut to the pixel size: 3 bytes for 24-bit pixels.
    color.resize(std::min(test.source.BytesPerPixel(), 4u));
    // Frame size 1 gives a band of 1 for each of these reduced widths.
    PaintBand(*reduced, 1, color);
    rig.Set(1, 1);
    rig.Set(2, 10);
    rig.Set(3, 20);
    rig.Set(4, 30);
    ASSERT_EQ(rig.Begin(), 0);
    rig.Instance().Output().Set(MakeImage(test.output));
    ASSERT_EQ(rig.Process(), 0);
    EXPECT_EQ(
        FirstDifference(*rig.Output(), Grid(*reduced, test.output.width, test.output.height, 2)),
        "");
  }

  // A 24-bit source with a 32-bit output: nothing is written, and the source is not reduced.
  SCOPED_TRACE("different bit depth");
  EffectRig rig(kModule);
  rig.SetInput(VariedPicture(Shape(40, 30, 24)));
  const std::vector<uint8_t> source = PictureBytes(*rig.Input());
  ASSERT_EQ(rig.Begin(), 0);
  rig.Instance().Output().Set(MakeImage(Shape(40, 30, 32)));
  ASSERT_EQ(rig.Process(), 0);
  EXPECT_EQ(FirstDifference(*rig.Output(), std::vector<uint8_t>(40 * 30 * 4, 0)), "");
  EXPECT_EQ(FirstDifference(*rig.Input(), source), "");
}

}  // namespace
}  // namespace lumov::test
