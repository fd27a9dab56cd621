/*
 * Draws one progress line on stderr and rewrites it in place with a carriage return. It redraws at
 * most every 250 ms, except for the final frame. Clear blanks as many columns as the last line
 * took.
 */
#include "render/progress.h"

#include <cstdio>

#include "ffmpeg/video_format.h"

namespace lumov::tool {

void Progress::Clear() {
  // Spaces over the last line's width, then the cursor returns to the line's start.
  if (shown) std::fprintf(stderr, "\r%*s\r", int(width), "");
  shown = false;
}

void Progress::Update(int64_t done) {
  if (!enabled) return;
  const auto now = Clock::now();
  // The last frame is always shown, so the line ends on the full count.
  if (done != total && now - lastShown < std::chrono::milliseconds(250)) return;
  lastShown = now;
  const double seconds = std::chrono::duration<double>(now - start).count();
  const double rate = seconds > 0.0 ? double(done) / seconds : 0.0;
  // Rounded to whole seconds: 300 frames left at 25 fps give 12, shown as 0:12. It is zero until a
  // rate exists.
  const auto left = rate > 0.0 ? int64_t(double(total - done) / rate + 0.5) : int64_t(0);
  char line[128];
  if (total == kUnknownFrameCount) {
    width = size_t(std::snprintf(line, sizeof line, "frame %lld  %.1f fps  ",
                                 static_cast<long long>(done), rate));
  } else {
    width =
        size_t(std::snprintf(line, sizeof line, "frame %lld of %lld  %.1f fps  %lld:%02lld left  ",
                             static_cast<long long>(done), static_cast<long long>(total), rate,
                             static_cast<long long>(left / 60), static_cast<long long>(left % 60)));
  }
  std::fprintf(stderr, "\r%s", line);
  std::fflush(stderr);
  shown = true;
}

}  // namespace lumov::tool
