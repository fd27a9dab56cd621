// When the frames of a render are shown, and which pictures an output that holds one frame rate
// shows: the arithmetic of frame times that the render and the output share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ffmpeg/video_format.h"

namespace lumov::tool {

// When each frame of a render is shown, counted from its first frame, and when the last one ends:
// the input's own times, or frames evenly spaced at the clip's rate where the input's times are
// those (within one unit of their time base), which such a clip's pictures are then given.
class FrameTimes {
 public:
  // `count` frames evenly at `rate`: frame k at k in units of 1/rate.
  static FrameTimes Even(Rational rate, int64_t count);
  // `times` holds when each frame is shown and, last, when the last one ends, in units of
  // `timeBase`, from the first frame's time.
  static FrameTimes Of(std::vector<int64_t> times, Rational timeBase, Rational rate);

  // The same frames played backwards: the last one first, each for as long as it lasts.
  FrameTimes Reversed() const;

  Rational TimeBase() const { return timeBase; }
  bool Even() const { return times.empty(); }
  int64_t Count() const { return count; }
  // When frame `frame` (0 to Count(); Count() for the end of the last one) is shown.
  int64_t At(int64_t frame) const { return times.empty() ? frame : times[size_t(frame)]; }

 private:
  Rational timeBase;
  int64_t count = 0;
  std::vector<int64_t> times;  // empty when even
};

// The picture of an output at `rate` that shows `time` (in units of `timeBase`): the nearest.
int64_t SlotAt(int64_t time, Rational timeBase, Rational rate);

}  // namespace lumov::tool
