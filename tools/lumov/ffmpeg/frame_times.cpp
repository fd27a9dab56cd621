/*
 * Computes when frames are shown. FrameTimes::Of keeps an input's own time list only when some
 * frame lies more than one time-base unit from even spacing at the rate. Otherwise it gives an
 * even FrameTimes that stores no list. Reversed mirrors the times, and SlotAt maps a time to the
 * nearest output picture. The 128-bit intermediates keep products of times and rational parts from
 * overflowing int64.
 */
#include "ffmpeg/frame_times.h"

#include <cstdlib>
#include <utility>

namespace lumov::tool {
namespace {

using Wide = __int128;

// numerator / denominator rounded to the nearest, halves upwards; the denominator is positive.
int64_t RoundedQuotient(Wide numerator, Wide denominator) {
  // Adding half the denominator and dividing gives round-half-up. Truncating division rounds
  // negative inexact quotients toward zero, so they are lowered by one: -4/3 gives -5/6 → 0 → -1.
  Wide twice = 2 * numerator + denominator;
  Wide quotient = twice / (2 * denominator);
  if (twice % (2 * denominator) != 0 && twice < 0) --quotient;
  return int64_t(quotient);
}

}  // namespace

FrameTimes FrameTimes::Even(Rational rate, int64_t count) {
  FrameTimes even;
  // A time base of 1/rate puts frame k at k: 25 fps gives 1/25.
  even.timeBase = {rate.den, rate.num};
  even.count = count;
  return even;
}

FrameTimes FrameTimes::Of(std::vector<int64_t> times, Rational timeBase, Rational rate) {
  // The last entry is the end of the last frame, so five times mean four frames.
  const int64_t count = int64_t(times.size()) - 1;
  for (int64_t frame = 0; frame <= count; ++frame) {
    // The even time of a frame in time-base units: at 25 fps with time base 1/90000, frame 1 is
    // 3600.
    const int64_t even =
        RoundedQuotient(Wide(frame) * rate.den * timeBase.den, Wide(rate.num) * timeBase.num);
    if (std::llabs(times[size_t(frame)] - even) > 1) {
      FrameTimes own;
      own.timeBase = timeBase;
      own.count = count;
      own.times = std::move(times);
      return own;
    }
  }
  return Even(rate, count);
}

FrameTimes FrameTimes::Reversed() const {
  FrameTimes reversed = *this;
  // Even times are symmetric and store no list, so reversing changes nothing.
  if (Even()) return reversed;
  for (int64_t frame = 0; frame <= count; ++frame)
    reversed.times[size_t(frame)] = At(count) - At(count - frame);
  return reversed;
}

int64_t SlotAt(int64_t time, Rational timeBase, Rational rate) {
  // Time in seconds times the rate, rounded: 3600 at 1/90000 and 25 fps gives slot 1.
  return RoundedQuotient(Wide(time) * timeBase.num * rate.num, Wide(timeBase.den) * rate.den);
}

}  // namespace lumov::tool
