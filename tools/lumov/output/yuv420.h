// The effect's 32-bit BGR pictures to 8-bit YUV 4:2:0, the format most encoders take. libswscale
// makes this conversion in several passes over the picture (7 ms for a 1080p frame, more than the
// effect itself); this one takes each pair of rows once.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace lumov::tool {

struct Yuv420Planes {
  uint8_t* data[3];  // Y, Cb, Cr
  int stride[3];
};

// The matrix of a colour space in fixed point: red, green and blue weights and the offset (with
// the rounding) of each of Y, Cb and Cr.
struct Yuv420Weights {
  int32_t red;
  int32_t green;
  int32_t blue;
  int32_t offset;
};

class Yuv420Converter {
 public:
  // False when pictures encoded with `space` are not converted here (they are left to
  // libswscale). `fullRange` gives values over 0 to 255 instead of 16 to 235 and 16 to 240.
  bool Prepare(AVColorSpace space, bool fullRange);

  // Converts the `width` x `height` picture (both even, as 4:2:0 pictures are) whose top row is
  // at `source`, rows `sourceStride` bytes apart (negative for pictures stored bottom row first),
  // the fourth byte of each pixel unused. Luma is computed for every pixel, each chroma sample
  // from the mean of its 2 x 2 pixels.
  void Convert(const uint8_t* source, int sourceStride, int width, int height,
               const Yuv420Planes& planes) const;

 private:
  Yuv420Weights luma{};
  Yuv420Weights blueDifference{};
  Yuv420Weights redDifference{};
};

}  // namespace lumov::tool
