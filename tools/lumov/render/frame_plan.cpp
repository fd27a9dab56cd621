#include "render/frame_plan.h"

#include "ffmpeg/errors.h"
#include "ffmpeg/video_format.h"

namespace lumov::tool {

FramePlan PlanFrames(const FrameSelection& selection, int64_t total, const std::string& input) {
  FramePlan plan;
  plan.first = selection.first.value_or(0);
  if (total == kUnknownFrameCount) {
    // A stream's length is what --frames says, else known at its end.
    plan.count = kUnknownFrameCount;
    if (selection.last) {
      if (plan.first > *selection.last)
        throw UsageError("--frames " + std::to_string(plan.first) + ":" +
                         std::to_string(*selection.last) + ": FIRST comes after LAST");
      plan.count = *selection.last - plan.first + 1;
    }
  } else {
    const int64_t last = selection.last.value_or(total - 1);
    if (plan.first < 0 || plan.first > last || last >= total) {
      throw UsageError("--frames " + std::to_string(plan.first) + ":" + std::to_string(last) +
                       ": " + input + " has " + std::to_string(total) + " frames (0 to " +
                       std::to_string(total - 1) + ")");
    }
    plan.count = last - plan.first + 1;
  }
  if (plan.count > INT32_MAX) throw UsageError("--frames: at most 2147483647 frames at a time");
  plan.end = plan.count;
  if (selection.partCount == 0) return plan;
  if (plan.count == kUnknownFrameCount) {
    throw UsageError("--part: " + input +
                     " is a stream, whose length is known only at its end: give --frames "
                     "FIRST:LAST");
  }
  // More parts than frames would leave some empty, whichever K is asked for; with at most as
  // many parts as frames, K * count stays far within 64 bits (count is at most 2^31 - 1).
  if (selection.partCount > plan.count) {
    throw UsageError("--part " + std::to_string(selection.partIndex) + "/" +
                     std::to_string(selection.partCount) + ": " + std::to_string(plan.count) +
                     " frames make at most " + std::to_string(plan.count) + " parts");
  }
  plan.begin = (selection.partIndex - 1) * plan.count / selection.partCount;
  plan.end = selection.partIndex * plan.count / selection.partCount;
  return plan;
}

}  // namespace lumov::tool
