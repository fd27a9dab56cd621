/*
 * Small wrappers over FFmpeg that hide differences between library versions. The supported pixel
 * formats and the interlacing flags are read through whichever interface the compiled headers
 * provide, chosen by preprocessor checks. They also turn error codes into text, choose a default
 * colour matrix by picture height, and set FFmpeg's logging level.
 */
#include "ffmpeg.h"

namespace lumov::tool {

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

const AVPixelFormat* SupportedPixelFormats(const AVCodec* codec) {
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
  const void* formats = nullptr;
  // On newer libavcodec a failed query gives null, the same as a codec that lists no formats.
  if (avcodec_get_supported_config(nullptr, codec, AV_CODEC_CONFIG_PIX_FORMAT, 0, &formats,
                                   nullptr) < 0)
    return nullptr;
  return static_cast<const AVPixelFormat*>(formats);
#else
  return codec->pix_fmts;
#endif
}

bool IsInterlaced(const AVFrame* frame) {
#ifdef AV_FRAME_FLAG_INTERLACED
  return (frame->flags & AV_FRAME_FLAG_INTERLACED) != 0;
#else
  return frame->interlaced_frame != 0;
#endif
}

bool IsTopFieldFirst(const AVFrame* frame) {
#ifdef AV_FRAME_FLAG_TOP_FIELD_FIRST
  return (frame->flags & AV_FRAME_FLAG_TOP_FIELD_FIRST) != 0;
#else
  return frame->top_field_first != 0;
#endif
}

void SetInterlacing(AVFrame* frame, bool interlaced, bool topFieldFirst) {
#ifdef AV_FRAME_FLAG_INTERLACED
  // Both flags are cleared first so a frame that is not interlaced never keeps a stale top-field
  // flag.
  frame->flags &= ~(AV_FRAME_FLAG_INTERLACED | AV_FRAME_FLAG_TOP_FIELD_FIRST);
  if (interlaced) frame->flags |= AV_FRAME_FLAG_INTERLACED;
  if (interlaced && topFieldFirst) frame->flags |= AV_FRAME_FLAG_TOP_FIELD_FIRST;
#else
  frame->interlaced_frame = interlaced ? 1 : 0;
  frame->top_field_first = interlaced && topFieldFirst ? 1 : 0;
#endif
}

AVColorSpace DefaultColorSpace(int height) {
  // A height of 720 or more gives BT.709; 576 or 480 gives SMPTE 170M.
  return height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
}

void SetLibraryLogging(bool verbose) {
  // FFmpeg prints nothing unless verbose is asked for.
  av_log_set_level(verbose ? AV_LOG_INFO : AV_LOG_QUIET);
}

}  // namespace lumov::tool
