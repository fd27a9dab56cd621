/*
 * Opens an input with the interrupt callback in place, and hands back an owned context or FFmpeg's
 * error code.
 */
#include "ffmpeg/open_input.h"

#include "ffmpeg/errors.h"
#include "ffmpeg/interrupt.h"

namespace lumov::tool {

int OpenInput(const std::string& path, InputFormatPtr& format) {
  // Emptied first, so a failed open leaves the caller holding no earlier context.
  format.reset();
  AVFormatContext* opened = avformat_alloc_context();
  if (opened == nullptr) throw Failure("out of memory");
  opened->interrupt_callback = InterruptCallback();
  // On failure FFmpeg frees the context itself.
  const int result = avformat_open_input(&opened, InputUrl(path).c_str(), nullptr, nullptr);
  if (result < 0) return result;
  format.reset(opened);
  return 0;
}

}  // namespace lumov::tool
