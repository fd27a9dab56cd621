// Joining the parts of a render (lumov render --part K/N) into one file, without re-encoding.
#pragma once

#include <string>
#include <vector>

namespace lumov::tool {

// The parts in order, each the next range of the same render; throws UsageError for parts that
// do not fit together and Failure for files that cannot be read or written. Like a render, it
// writes a temporary file beside `output` that takes its name only when complete.
void Join(const std::vector<std::string>& parts, const std::string& output, bool quiet);

}  // namespace lumov::tool
