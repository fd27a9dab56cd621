// What the stages agree on about a video besides its size: its frame rate and field order.
#pragma once

#include <cstdint>
#include <limits>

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

// The frame count of a stream, which is known only once it has ended.
constexpr int64_t kUnknownFrameCount = -1;

// No time known, as FFmpeg's AV_NOPTS_VALUE says it.
constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();

}  // namespace lumov::tool
