// The output's format, encoder and pixel format, chosen from the output's name and the user's
// choice, and the encoder opened.
#include <algorithm>
#include <cstring>

#include "ffmpeg/errors.h"
#include "ffmpeg/text.h"
#include "output/video_output.h"

namespace lumov::tool {
namespace fs = std::filesystem;
namespace {

bool HasChromaSubsampling(AVPixelFormat format, bool horizontal) {
  const AVPixFmtDescriptor* description = av_pix_fmt_desc_get(format);
  if (description == nullptr) return false;
  return (horizontal ? description->log2_chroma_w : description->log2_chroma_h) > 0;
}

// The encoder's pixel format closest to `wanted` that the scaler can produce.
AVPixelFormat PixelFormatFor(const AVCodec* codec, AVPixelFormat wanted) {
  const AVPixelFormat* formats = SupportedPixelFormats(codec);
  if (formats == nullptr) return wanted;
  for (const AVPixelFormat* format = formats; *format != AV_PIX_FMT_NONE; ++format) {
    if (*format == wanted) return wanted;
  }
  std::vector<AVPixelFormat> usable;
  for (const AVPixelFormat* format = formats; *format != AV_PIX_FMT_NONE; ++format) {
    if (sws_isSupportedOutput(*format)) usable.push_back(*format);
  }
  if (usable.empty()) return AV_PIX_FMT_NONE;
  usable.push_back(AV_PIX_FMT_NONE);
  return avcodec_find_best_pix_fmt_of_list(usable.data(), AV_PIX_FMT_BGR0, 0, nullptr);
}

// The pixel format an encoder of `codec` writes unless told otherwise.
AVPixelFormat DefaultPixelFormat(AVCodecID codec) {
  if (codec == AV_CODEC_ID_FFV1 || codec == AV_CODEC_ID_RAWVIDEO)
    return AV_PIX_FMT_BGR0;  // the exact pixels; the padding byte is not alpha
  if (codec == AV_CODEC_ID_PNG) return AV_PIX_FMT_RGB24;
  return AV_PIX_FMT_YUV420P;
}

// The encoder a name given with --codec means: an encoder's own name or its codec's.
const AVCodec* NamedEncoder(const std::string& name) {
  if (const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str())) return codec;
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(name.c_str());
  return descriptor != nullptr ? avcodec_find_encoder(descriptor->id) : nullptr;
}

std::vector<const AVCodec*> H264Encoders() {
  std::vector<const AVCodec*> encoders;
  if (const AVCodec* preferred = avcodec_find_encoder_by_name("libx264")) {
    encoders.push_back(preferred);
  }
  void* iterator = nullptr;
  while (const AVCodec* codec = av_codec_iterate(&iterator)) {
    if (av_codec_is_encoder(codec) && codec->id == AV_CODEC_ID_H264 &&
        std::find(encoders.begin(), encoders.end(), codec) == encoders.end() &&
        std::strcmp(codec->name, "libx264rgb") != 0) {
      encoders.push_back(codec);
    }
  }
  return encoders;
}

}  // namespace

const AVOutputFormat* VideoOutput::OutputFormat() const {
  if (!settings.formatName.empty()) {
    const AVOutputFormat* format = av_guess_format(settings.formatName.c_str(), nullptr, nullptr);
    if (format == nullptr)
      throw UsageError("--format " + settings.formatName + ": FFmpeg writes no such format");
    return format;
  }
  const AVOutputFormat* format = av_guess_format(nullptr, path.c_str(), nullptr);
  if (format == nullptr && path == "-")
    throw UsageError("-o - writes to standard output and needs --format FMT (nut, matroska, ...)");
  if (format == nullptr) {
    throw UsageError("cannot tell the output format from \"" + path +
                     "\": use .mp4, .mkv, .png, .y4m or another extension FFmpeg writes");
  }
  return format;
}

void VideoOutput::ChooseEncoder(const AVOutputFormat* format) {
  const std::string& named = settings.encoder.codec;
  if (!named.empty()) {
    const AVCodec* codec = NamedEncoder(named);
    if (codec == nullptr || codec->type != AVMEDIA_TYPE_VIDEO)
      throw UsageError("--codec " + named +
                       ": no such video encoder (ffmpeg -encoders lists them)");
    if (kind == Kind::Container &&
        avformat_query_codec(format, codec->id, FF_COMPLIANCE_NORMAL) == 0) {
      throw UsageError("--codec " + named + ": " + format->name + " files cannot hold " +
                       avcodec_get_name(codec->id) + " video");
    }
    if (!OpenEncoder(codec, ChoosePixelFormat(codec, DefaultPixelFormat(codec->id)))) {
      throw Failure("cannot write " + path + ": the " + codec->name + " encoder " +
                    (encoderError.empty() ? "does not start" : encoderError));
    }
    return;
  }
  const std::string extension = Lower(fs::path(path).extension().string());
  const AVCodecID codecId = extension == ".mkv" ? AV_CODEC_ID_FFV1
                                                : av_guess_codec(format, nullptr, path.c_str(),
                                                                 nullptr, AVMEDIA_TYPE_VIDEO);
  if (codecId == AV_CODEC_ID_NONE)
    throw UsageError("\"" + path + "\": the " + format->name + " format holds no video");

  if (codecId == AV_CODEC_ID_H264) {
    for (const AVCodec* codec : H264Encoders()) {
      if (OpenEncoder(codec, ChoosePixelFormat(codec, AV_PIX_FMT_YUV420P))) return;
    }
    const AVCodec* fallback = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (fallback != nullptr && OpenEncoder(fallback, AV_PIX_FMT_YUV420P)) {
      notes.push_back("no H.264 encoder works here; " + path + " gets MPEG-4 Part 2 video");
      return;
    }
    throw Failure(
        "cannot write " + path + ": " +
        (encoderError.empty() ? "no H.264 or MPEG-4 encoder available" : "H.264 " + encoderError));
  }

  const AVCodec* codec = avcodec_find_encoder(codecId);
  if (codec == nullptr)
    throw Failure("cannot write " + path + ": no " + avcodec_get_name(codecId) + " encoder");
  AVPixelFormat wanted = DefaultPixelFormat(codecId);
  // A picture one pixel wide or high has no 4:2:0 form; 4:4:4 keeps every pixel.
  if (wanted == AV_PIX_FMT_YUV420P && (settings.width < 2 || settings.height < 2) &&
      PixelFormatFor(codec, AV_PIX_FMT_YUV444P) == AV_PIX_FMT_YUV444P)
    wanted = AV_PIX_FMT_YUV444P;
  const AVPixelFormat pixelFormat = ChoosePixelFormat(codec, wanted);
  if (pixelFormat == AV_PIX_FMT_NONE || !OpenEncoder(codec, pixelFormat)) {
    throw Failure("cannot write " + path + ": the " + codec->name + " encoder " +
                  (encoderError.empty() ? "does not start" : encoderError));
  }
}

AVPixelFormat VideoOutput::ChoosePixelFormat(const AVCodec* codec, AVPixelFormat wanted) const {
  const std::string& name = settings.encoder.pixelFormat;
  if (name.empty()) return PixelFormatFor(codec, wanted);
  const AVPixelFormat chosen = av_get_pix_fmt(name.c_str());
  if (chosen == AV_PIX_FMT_NONE)
    throw UsageError("--pix-fmt " + name + ": no such pixel format (ffmpeg -pix_fmts lists them)");
  const AVPixelFormat* formats = SupportedPixelFormats(codec);
  bool taken = formats == nullptr;
  std::string names;
  for (const AVPixelFormat* format = formats; format != nullptr && *format != AV_PIX_FMT_NONE;
       ++format) {
    taken = taken || *format == chosen;
    names += (names.empty() ? "" : ", ") + std::string(av_get_pix_fmt_name(*format));
  }
  if (!taken)
    throw UsageError("--pix-fmt " + name + ": the " + codec->name + " encoder takes " + names);
  if (!sws_isSupportedOutput(chosen))
    throw UsageError("--pix-fmt " + name + ": pictures cannot be converted to it");
  return chosen;
}

bool VideoOutput::OpenEncoder(const AVCodec* codec, AVPixelFormat pixelFormat) {
  if (pixelFormat == AV_PIX_FMT_NONE || !sws_isSupportedOutput(pixelFormat)) return false;
  encodeWidth = settings.width;
  encodeHeight = settings.height;
  // 4:2:0 and 4:2:2 pictures need even sizes: the last column or row is left out.
  if (HasChromaSubsampling(pixelFormat, true)) encodeWidth &= ~1;
  if (HasChromaSubsampling(pixelFormat, false)) encodeHeight &= ~1;
  if (encodeWidth < 1 || encodeHeight < 1) {
    encoderError = std::string("needs pictures of at least 2x2 pixels (") +
                   av_get_pix_fmt_name(pixelFormat) + " needs even sizes), not " +
                   std::to_string(settings.width) + "x" + std::to_string(settings.height);
    return false;
  }

  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) throw Failure("out of memory");
  context->width = encodeWidth;
  context->height = encodeHeight;
  context->pix_fmt = pixelFormat;
  context->time_base = AVRational{settings.rate.den, settings.rate.num};
  context->framerate = AVRational{settings.rate.num, settings.rate.den};
  context->sample_aspect_ratio = AVRational{1, 1};
  context->thread_count = 0;
  if (IsYuv(pixelFormat)) {
    const AVColorSpace space = DefaultColorSpace(encodeHeight);
    const bool hd = space == AVCOL_SPC_BT709;
    context->colorspace = space;
    // JPEG pictures use the full range of values; video the limited one.
    context->color_range = codec->id == AV_CODEC_ID_MJPEG ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    context->color_primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
    context->color_trc = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
  }
  if (settings.fields.interlaced) {
    context->field_order = settings.fields.bottomFirst ? AV_FIELD_BB : AV_FIELD_TT;
    // For PNG the flag means Adam7 interlacing, which has nothing to do with video fields.
    if (codec->id != AV_CODEC_ID_PNG)
      context->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
  } else {
    context->field_order = AV_FIELD_PROGRESSIVE;
  }

  Dictionary options;
  if (std::strcmp(codec->name, "libx264") == 0) {
    // Half the preset's look-ahead: at 1080p each frame it holds costs several megabytes, and
    // the quality it buys beyond 20 frames is slight. Everything else is x264's own default.
    options.Set("rc-lookahead", "20");
  } else if (codec->id == AV_CODEC_ID_FFV1) {
    context->gop_size = 1;  // every frame a key frame: any frame can be read directly
  } else if (codec->id == AV_CODEC_ID_MPEG4) {
    context->flags |= AV_CODEC_FLAG_QSCALE;
    context->global_quality = FF_QP2LAMBDA * 3;
  } else if (codec->id != AV_CODEC_ID_PNG && codec->id != AV_CODEC_ID_WRAPPED_AVFRAME &&
             codec->id != AV_CODEC_ID_RAWVIDEO) {
    context->bit_rate = int64_t(double(encodeWidth) * encodeHeight * settings.rate.Value() * 0.15);
  }
  if (kind == Kind::Container) {
    const AVOutputFormat* format = OutputFormat();
    if ((format->flags & AVFMT_GLOBALHEADER) != 0) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  const EncoderChoice& choice = settings.encoder;
  if (!choice.crf.empty()) options.Set("crf", choice.crf);
  if (!choice.preset.empty()) options.Set("preset", choice.preset);
  for (const auto& [key, value] : choice.options) options.Set(key, value);
  const int result = avcodec_open2(context.get(), codec, options.Put());
  if (result < 0) {
    encoderError = AvError(result);
    // Settings the encoder refuses are the user's to mend, not a reason to try another one.
    if (choice.HasSettings()) {
      throw UsageError(std::string("the ") + codec->name +
                       " encoder does not start with the settings given: " + encoderError);
    }
    encoderError = "does not start: " + encoderError;
    return false;
  }
  if (const std::vector<std::string> unknown = options.Keys(); !unknown.empty()) {
    throw UsageError(std::string("the ") + codec->name + " encoder has no option \"" +
                     unknown.front() + "\" (ffmpeg -h encoder=" + codec->name +
                     " lists its options)");
  }
  encoder = std::move(context);
  if (encodeWidth != settings.width || encodeHeight != settings.height) {
    notes.push_back(path + ": " + std::to_string(settings.width) + "x" +
                    std::to_string(settings.height) + " written as " + std::to_string(encodeWidth) +
                    "x" + std::to_string(encodeHeight) + " (" + av_get_pix_fmt_name(pixelFormat) +
                    " needs even sizes)");
  }
  return true;
}

}  // namespace lumov::tool
