#include "ffmpeg/takes_codec.h"

namespace lumov::tool {

namespace {

// Starts a muxer of `format` for one stream of these parameters on a buffer and throws it away;
// with `header`, the muxer also writes its header.
bool Starts(const AVOutputFormat* format, const AVCodecParameters* parameters, bool header) {
  AVFormatContext* trial = nullptr;
  if (avformat_alloc_output_context2(&trial, format, nullptr, nullptr) < 0) return false;
  bool takes = false;
  AVStream* stream = avformat_new_stream(trial, nullptr);
  if (stream != nullptr && avcodec_parameters_copy(stream->codecpar, parameters) >= 0) {
    stream->time_base = AVRational{1, 25};
    if ((format->flags & AVFMT_NOFILE) != 0 || avio_open_dyn_buf(&trial->pb) >= 0) {
      takes = header ? avformat_write_header(trial, nullptr) >= 0
                     : avformat_init_output(trial, nullptr) >= 0;
    }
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

// TakesCodec, and with `header` also whether the muxer writes its header.
bool Takes(const AVOutputFormat* format, const AVCodecParameters* parameters, bool header) {
  if (avformat_query_codec(format, parameters->codec_id, FF_COMPLIANCE_NORMAL) == 0) return false;
  // A format without a sound codec of its own holds pictures only (GIF, y4m), which its muxer
  // tells only when it writes its header.
  if (parameters->codec_type == AVMEDIA_TYPE_AUDIO && format->audio_codec == AV_CODEC_ID_NONE)
    return false;
  // Some refusals (a codec the format holds only experimentally) come when the muxer starts.
  AVCodecParameters* untagged = avcodec_parameters_alloc();
  if (untagged == nullptr) return false;
  bool takes = false;
  if (avcodec_parameters_copy(untagged, parameters) >= 0) {
    untagged->codec_tag = 0;
    takes = Starts(format, untagged, header);
  }
  avcodec_parameters_free(&untagged);
  return takes;
}

}  // namespace

bool TakesCodec(const AVOutputFormat* format, const AVCodecParameters* parameters) {
  return Takes(format, parameters, false);
}

bool TakesStream(const AVOutputFormat* format, const AVCodecParameters* parameters) {
  return Takes(format, parameters, true);
}

bool WritesHeaderFor(const AVOutputFormat* format, const AVCodecParameters* parameters) {
  return Starts(format, parameters, true);
}

}  // namespace lumov::tool
