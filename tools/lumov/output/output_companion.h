// What the output asks of the streams written beside its pictures into its container.
#pragma once

#include <cstdint>

#include "ffmpeg/ffmpeg.h"

namespace lumov::tool {

// Streams written beside the pictures into the output's container.
class OutputCompanion {
 public:
  virtual ~OutputCompanion() = default;
  // Adds streams and tags before the header is written. For pictures (no container) both are
  // null.
  virtual void Prepare(AVFormatContext* muxer, AVStream* video) = 0;
  // Writes what is shown until `time` (in AV_TIME_BASE units from the first picture).
  virtual void WriteUntil(int64_t time) = 0;
  // Writes the rest, before the trailer.
  virtual void Finish() = 0;
};

}  // namespace lumov::tool
