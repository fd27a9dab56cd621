#include "ffmpeg/takes_codec.h"

namespace lumov::tool {

bool TakesCodec(const AVOutputFormat* format, const AVCodecParameters* parameters) {
  if (avformat_query_codec(format, parameters->codec_id, FF_COMPLIANCE_NORMAL) == 0) return false;
  // Some refusals (a codec the format holds only experimentally) come when the muxer starts: a
  // muxer is started on a buffer and thrown away.
  AVFormatContext* trial = nullptr;
  if (avformat_alloc_output_context2(&trial, format, nullptr, nullptr) < 0) return false;
  bool takes = false;
  AVStream* stream = avformat_new_stream(trial, nullptr);
  if (stream != nullptr && avcodec_parameters_copy(stream->codecpar, parameters) >= 0) {
    stream->codecpar->codec_tag = 0;
    if ((format->flags & AVFMT_NOFILE) != 0 || avio_open_dyn_buf(&trial->pb) >= 0)
      takes = avformat_init_output(trial, nullptr) >= 0;
  }
  if (trial->pb != nullptr) {
    uint8_t* written = nullptr;
    avio_close_dyn_buf(trial->pb, &written);
    av_free(written);
    trial->pb = nullptr;
  }
  avformat_free_context(trial);
  return takes;
}

}  // namespace lumov::tool
