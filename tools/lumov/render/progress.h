// The render's progress on the terminal.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace lumov::tool {

// "frames done of total, frames per second, time left" on one line of a terminal; the frames done
// and the rate alone when the total is unknown.
class Progress {
 public:
  Progress(int64_t total, bool enabled)
      : total(total), enabled(enabled && ::isatty(STDERR_FILENO) == 1) {}
  ~Progress() { Clear(); }

  void Clear();
  void Update(int64_t done);

 private:
  using Clock = std::chrono::steady_clock;
  int64_t total;
  bool enabled;
  bool shown = false;
  size_t width = 0;
  Clock::time_point start = Clock::now();
  Clock::time_point lastShown{};
};

}  // namespace lumov::tool
