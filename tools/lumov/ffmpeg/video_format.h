// What the stages agree on about a video besides its size: its frame rate, field order, and the
// shape and colours of its pixels.
#pragma once

#include <cstdint>
#include <limits>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

namespace lumov::tool {

struct Rational {
  int num = 25;
  int den = 1;
  double Value() const { return double(num) / double(den); }
};

struct FieldOrder {
  bool interlaced = false;
  bool bottomFirst = false;
};

// What the stored pixels stand for, as the input tells it, for the output to say the same: the
// shape of a pixel (0:1 unknown) and the colours' matrix, range, primaries and transfer
// (unspecified where the input does not say).
struct PictureDescription {
  AVRational sampleAspect{0, 1};
  // The matrix the pictures were decoded with (AVCOL_SPC_RGB for pictures stored as RGB), and
  // whether the input names it or it was taken from the picture's height.
  AVColorSpace matrix = AVCOL_SPC_RGB;
  bool matrixNamed = false;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;  // of YUV values
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
};

// The frame count of a stream, which is known only once it has ended.
constexpr int64_t kUnknownFrameCount = -1;

// No time known, as FFmpeg's AV_NOPTS_VALUE says it.
constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();

}  // namespace lumov::tool
