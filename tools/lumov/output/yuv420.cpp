/*
 * Converts BGRX pictures to 8-bit 4:2:0 planes in fixed point. Prepare turns a colour space's red
 * and blue luma weights and its range into three weight sets (Y, Cb, Cr), and Convert uses them,
 * so Prepare must have returned true first. Convert takes the picture two rows at a time, writing
 * both rows' luma and one row of chroma from the pair. Chroma is computed from the sum of four
 * pixels, so its shift carries two more bits and divides that sum by four.
 */
#include "output/yuv420.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace lumov::tool {
namespace {

constexpr int kBytesPerPixel = 4;
// Luma is computed with weights of 16 fraction bits; chroma, from sums of four pixels, with 18.
constexpr int kLumaShift = 16;
constexpr int kChromaShift = kLumaShift + 2;
constexpr int32_t kChromaMiddle = 128;
constexpr int32_t kVideoBlack = 16;
constexpr double kVideoLumaSpan = 219.0 / 255.0;
constexpr double kVideoChromaSpan = 224.0 / 255.0;

// Turns a weight into 16 fraction bits, rounded: 0.2126 gives 0.2126 * 65536 = 13932.95, so 13933.
int32_t Fixed(double value) {
  return int32_t(std::lround(value * double(1 << kLumaShift)));
}

uint8_t Clamped(int32_t value) {
  return uint8_t(std::clamp<int32_t>(value, 0, 255));
}

// The largest sum, four 255s against the chroma weight of 32768 plus its offset, stays below 2^31.
int32_t Apply(const Yuv420Weights& weights, int32_t red, int32_t green, int32_t blue) {
  return weights.red * red + weights.green * green + weights.blue * blue + weights.offset;
}

// A pixel's bytes are blue, green, red and one unused, read as one word so that the loops below
// vectorise.
uint32_t PixelAt(const uint8_t* row, int x) {
  const uint8_t* pixel = row + ptrdiff_t(x) * kBytesPerPixel;
  return uint32_t(pixel[0]) | uint32_t(pixel[1]) << 8 | uint32_t(pixel[2]) << 16 |
         uint32_t(pixel[3]) << 24;
}
int32_t BlueOf(uint32_t pixel) {
  return int32_t(pixel & 0xff);
}
int32_t GreenOf(uint32_t pixel) {
  return int32_t((pixel >> 8) & 0xff);
}
int32_t RedOf(uint32_t pixel) {
  return int32_t((pixel >> 16) & 0xff);
}

void ConvertLumaRow(const uint8_t* source, int width, const Yuv420Weights& luma, uint8_t* target) {
  for (int x = 0; x < width; ++x) {
    const uint32_t pixel = PixelAt(source, x);
    // Full-range white: 255 * 65536 + 32768, shifted by 16, gives 255; video-range white: 255 *
    // 56284 + 16 * 65536 + 32768 = 15433764, shifted, gives 235.
    target[x] = Clamped(Apply(luma, RedOf(pixel), GreenOf(pixel), BlueOf(pixel)) >> kLumaShift);
  }
}

void ConvertChromaRow(const uint8_t* top, const uint8_t* bottom, int pairs,
                      const Yuv420Weights& blueDifference, const Yuv420Weights& redDifference,
                      uint8_t* blueTarget, uint8_t* redTarget) {
  for (int x = 0; x < pairs; ++x) {
    const uint32_t a = PixelAt(top, 2 * x);
    const uint32_t b = PixelAt(top, 2 * x + 1);
    const uint32_t c = PixelAt(bottom, 2 * x);
    const uint32_t d = PixelAt(bottom, 2 * x + 1);
    const int32_t red = RedOf(a) + RedOf(b) + RedOf(c) + RedOf(d);
    const int32_t green = GreenOf(a) + GreenOf(b) + GreenOf(c) + GreenOf(d);
    const int32_t blue = BlueOf(a) + BlueOf(b) + BlueOf(c) + BlueOf(d);
    // Each chroma weight set sums to zero, so a grey's four equal pixels leave only the offset,
    // which gives 128.
    blueTarget[x] = Clamped(Apply(blueDifference, red, green, blue) >> kChromaShift);
    redTarget[x] = Clamped(Apply(redDifference, red, green, blue) >> kChromaShift);
  }
}

}  // namespace

bool Yuv420Converter::Prepare(AVColorSpace space, bool fullRange) {
  double redWeight = 0.0;
  double blueWeight = 0.0;
  switch (space) {
    case AVCOL_SPC_BT709:
      redWeight = 0.2126;
      blueWeight = 0.0722;
      break;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      redWeight = 0.299;
      blueWeight = 0.114;
      break;
    default:
      return false;
  }
  const double lumaSpan = fullRange ? 1.0 : kVideoLumaSpan;
  const double chromaSpan = fullRange ? 1.0 : kVideoChromaSpan;
  // Green takes what the rounding of the others leaves, so that greys come out exact: white
  // and black at the ends of the range, no colour in Cb and Cr.
  luma.red = Fixed(redWeight * lumaSpan);
  luma.blue = Fixed(blueWeight * lumaSpan);
  luma.green = Fixed(lumaSpan) - luma.red - luma.blue;
  // The added half unit makes the shift round to nearest instead of truncating.
  luma.offset = ((fullRange ? 0 : kVideoBlack) << kLumaShift) + (1 << (kLumaShift - 1));

  blueDifference.blue = Fixed(0.5 * chromaSpan);
  blueDifference.red = Fixed(-0.5 * redWeight / (1.0 - blueWeight) * chromaSpan);
  // Green takes the negative sum of the other two, so that Cb of any grey is exactly zero before
  // the offset; the same holds for Cr below.
  blueDifference.green = -blueDifference.blue - blueDifference.red;
  redDifference.red = Fixed(0.5 * chromaSpan);
  redDifference.blue = Fixed(-0.5 * blueWeight / (1.0 - redWeight) * chromaSpan);
  redDifference.green = -redDifference.red - redDifference.blue;
  // The middle, 128, sits at 18 fraction bits, with half a unit for rounding as in luma.
  blueDifference.offset = redDifference.offset =
      (kChromaMiddle << kChromaShift) + (1 << (kChromaShift - 1));
  return true;
}

void Yuv420Converter::Convert(const uint8_t* source, int sourceStride, int width, int height,
                              const Yuv420Planes& planes) const {
  // ptrdiff_t keeps a negative stride (bottom row first) correct when it is multiplied by a large
  // row number.
  const auto sourceRow = [&](int y) { return source + ptrdiff_t(y) * sourceStride; };
  const auto planeRow = [&](int plane, int y) {
    return planes.data[plane] + ptrdiff_t(y) * planes.stride[plane];
  };
  // The second row of each pair is y + 1, so an odd height would read one row past the picture;
  // the header asks for an even one.
  for (int y = 0; y < height; y += 2) {
    const uint8_t* top = sourceRow(y);
    const uint8_t* bottom = sourceRow(y + 1);
    ConvertLumaRow(top, width, luma, planeRow(0, y));
    ConvertLumaRow(bottom, width, luma, planeRow(0, y + 1));
    ConvertChromaRow(top, bottom, width / 2, blueDifference, redDifference, planeRow(1, y / 2),
                     planeRow(2, y / 2));
  }
}

}  // namespace lumov::tool
