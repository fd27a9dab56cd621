// Encoding one frame: the one loop that sends a frame to an encoder and takes back what it has
// ready, for pictures and sound alike.
#pragma once

#include "ffmpeg/ffmpeg.h"

namespace lumov::tool {

// Sends `frame` to the encoder (null: the end, which drains it) and hands every packet it has
// ready to `sink`, which may keep its contents (the packet is unreferenced after). Gives 0, or
// FFmpeg's error code for the caller to say what could not be encoded.
template <typename Sink>
int Encode(AVCodecContext* encoder, const AVFrame* frame, AVPacket* packet, Sink&& sink) {
  int result = avcodec_send_frame(encoder, frame);
  if (result < 0 && result != AVERROR_EOF) return result;
  while ((result = avcodec_receive_packet(encoder, packet)) >= 0) {
    sink(packet);
    av_packet_unref(packet);
  }
  return result == AVERROR(EAGAIN) || result == AVERROR_EOF ? 0 : result;
}

}  // namespace lumov::tool
