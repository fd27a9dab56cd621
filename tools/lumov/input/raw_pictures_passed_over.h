// The index pass over uncompressed video, which reads the packets' time stamps and flags and passes
// over the pictures' bytes on the disk.
#pragma once

#include "ffmpeg/ffmpeg.h"

namespace lumov::tool {

// While the index is built, the pictures of uncompressed video are passed over on the disk rather
// than read: only the packets' time stamps and flags are wanted, and reading every picture twice
// costs a whole render a few percent. The demuxers named here read a raw picture's bytes straight
// into the packet, bypassing the reader's buffer when they are more than it holds, and read
// nothing else that way; what goes into the buffer is read as always. The reader's other
// callbacks are left alone, as FFmpeg hands them the same private pointer: the one active pass
// of the thread is found through a thread-local pointer instead.
class RawPicturesPassedOver {
 public:
  // Takes over the reader's packet reads for the pass where the input is a file of such video.
  RawPicturesPassedOver(AVFormatContext* format, const AVStream* stream);
  // Puts the reader's own callback back.
  ~RawPicturesPassedOver();
  RawPicturesPassedOver(const RawPicturesPassedOver&) = delete;
  RawPicturesPassedOver& operator=(const RawPicturesPassedOver&) = delete;

 private:
  static int Read(void* opaque, uint8_t* target, int size);

  static thread_local RawPicturesPassedOver* active;
  AVIOContext* io = nullptr;
  int (*read)(void*, uint8_t*, int) = nullptr;
};

}  // namespace lumov::tool
