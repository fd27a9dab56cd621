// Joining the parts of a render (lumov render --part K/N) into one file, without re-encoding.
#pragma once

#include <string>
#include <vector>

namespace lumov::tool {

// The parts in order, each the next range of the same render, into what the whole render gives:
// their pictures, and the sound, subtitles, chapters, tags and rotation of the input the parts
// were rendered from, found at the path they record or at `input`. Every part is checked, read to
// its end, before anything is written; throws UsageError for parts that do not fit together or
// that are not what their render wrote, and Failure for files that cannot be read or written.
// Like a render, it writes a temporary file beside `output` that takes its name only when
// complete, and stops when interrupted.
void Join(const std::vector<std::string>& parts, const std::string& output,
          const std::string& input, bool quiet);

}  // namespace lumov::tool
