/*
 * Lets the index pass skip the picture bytes of uncompressed video by seeking past them rather
 * than reading them. The constructor swaps the input reader's packet-read callback for the static
 * Read, only for seekable local files of raw video from a few demuxers, and the destructor puts
 * the original back. Read finds the one active instance of its thread through the thread-local
 * pointer: reads into the reader's own buffer go to the original callback, and reads aimed
 * anywhere else become seeks.
 */
#include "input/raw_pictures_passed_over.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace lumov::tool {

thread_local RawPicturesPassedOver* RawPicturesPassedOver::active = nullptr;

RawPicturesPassedOver::RawPicturesPassedOver(AVFormatContext* format, const AVStream* stream) {
  static constexpr const char* kDemuxers[] = {"nut", "avi", "yuv4mpegpipe"};
  AVIOContext* reader = format->pb;
  const char* protocol = avio_find_protocol_name(format->url);
  // Takes over only when no pass is active on this thread and the reader has read and seek
  // callbacks, is not direct and seeks normally, the protocol is "file", and the codec and demuxer
  // are among those named.
  const bool applies =
      active == nullptr && reader != nullptr && reader->read_packet != nullptr &&
      reader->seek != nullptr && !reader->direct &&
      (reader->seekable & AVIO_SEEKABLE_NORMAL) != 0 && protocol != nullptr &&
      std::strcmp(protocol, "file") == 0 && stream->codecpar->codec_id == AV_CODEC_ID_RAWVIDEO &&
      std::any_of(std::begin(kDemuxers), std::end(kDemuxers), [format](const char* name) {
        return std::strcmp(format->iformat->name, name) == 0;
      });
  // Left untouched, `io` stays null, so the destructor does nothing.
  if (!applies) return;
  io = reader;
  read = io->read_packet;
  io->read_packet = Read;
  active = this;
}
RawPicturesPassedOver::~RawPicturesPassedOver() {
  if (io == nullptr) return;
  io->read_packet = read;
  active = nullptr;
}
int RawPicturesPassedOver::Read(void* opaque, uint8_t* target, int size) {
  const AVIOContext& io = *active->io;
  const auto place = reinterpret_cast<uintptr_t>(target);
  const auto buffer = reinterpret_cast<uintptr_t>(io.buffer);
  if (place >= buffer && place - buffer < uintptr_t(io.buffer_size))
    return active->read(opaque, target, size);
  // Straight into a packet: the position moves on by what a read would have given.
  const int64_t position = io.seek(opaque, 0, SEEK_CUR);
  const int64_t end = io.seek(opaque, 0, AVSEEK_SIZE);
  if (position < 0 || end < 0) return active->read(opaque, target, size);
  // With 4096 bytes asked for and 1000 left in the file, 1000 are passed over and reported as
  // read; nothing left gives AVERROR_EOF.
  const int64_t passed = std::min<int64_t>(size, end - position);
  if (passed <= 0) return AVERROR_EOF;
  const int64_t reached = io.seek(opaque, position + passed, SEEK_SET);
  return reached < 0 ? int(reached) : int(passed);
}

}  // namespace lumov::tool
