// Which frames a render reads and which it writes: the frames --frames selects, and of those the
// part --part K/N asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumov::tool {

struct FramePlan {
  int64_t first = 0;  // the first of the input's frames the render shows
  int64_t count = 0;  // the frames it shows; kUnknownFrameCount for a stream read to its end
  // The frames written, counted from `first`: all of them, or the part's.
  int64_t begin = 0;
  int64_t end = 0;
};

struct FrameSelection {
  std::optional<int64_t> first;  // --frames FIRST:LAST; the whole input where not given
  std::optional<int64_t> last;
  int64_t partIndex = 0;  // --part K/N; 0 of 0 for all the frames
  int64_t partCount = 0;
};

// `total` is the input's frame count, kUnknownFrameCount for a stream; `input` names it in
// messages. Throws UsageError for a selection the input cannot give.
FramePlan PlanFrames(const FrameSelection& selection, int64_t total, const std::string& input);

}  // namespace lumov::tool
