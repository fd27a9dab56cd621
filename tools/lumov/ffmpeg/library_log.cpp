#include "ffmpeg/library_log.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ffmpeg/ffmpeg.h"

namespace lumov::tool {
namespace {

// Width and height, 32 bits each, 0 for none.
std::atomic<uint64_t> refusedPictureSize{0};

// A picture too large for FFmpeg or for a decoder's max_pixels fails with a code that says only
// "invalid argument"; the size refused is in the message it logs, which is read here on its way
// to the default log (silent unless --verbose) so that the user is told the size and the limit.
void LogCallback(void* object, int level, const char* format, va_list arguments) {
  if (level <= AV_LOG_ERROR && std::strncmp(format, "Picture size ", 13) == 0) {
    va_list copy;
    va_copy(copy, arguments);
    char line[256];
    int printPrefix = 0;
    av_log_format_line2(object, level, format, copy, line, sizeof line, &printPrefix);
    va_end(copy);
    unsigned width = 0;
    unsigned height = 0;
    if (const char* size = std::strstr(line, "Picture size ");
        size != nullptr && std::sscanf(size, "Picture size %ux%u", &width, &height) == 2) {
      refusedPictureSize = uint64_t(width) << 32 | height;
    }
  }
  av_log_default_callback(object, level, format, arguments);
}

}  // namespace

void SetLibraryLogging(bool verbose) {
  av_log_set_level(verbose ? AV_LOG_INFO : AV_LOG_QUIET);
  av_log_set_callback(LogCallback);
}

bool TakeRefusedPictureSize(int* width, int* height) {
  const uint64_t size = refusedPictureSize.exchange(0);
  if (size == 0) return false;
  *width = int(std::min<uint64_t>(size >> 32, INT32_MAX));
  *height = int(std::min<uint64_t>(size & 0xFFFFFFFFu, INT32_MAX));
  return true;
}

}  // namespace lumov::tool
