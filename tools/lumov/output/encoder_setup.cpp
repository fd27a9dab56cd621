// The output's format, encoder and pixel format, chosen from the output's name and the user's
// choice, and the encoder opened.
#include <algorithm>
#include <cstdio>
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

// Options of every encoder that would undo what lumov sets: each picture's time.
constexpr const char* kTimingOptions[] = {"time_base", "ticks_per_frame", "framerate", "r"};
// The same within the settings x264 and x265 take as one option, KEY=VALUE:KEY=VALUE...
constexpr const char* kLibraryParameters[] = {"x264-params", "x264opts", "x265-params"};
constexpr const char* kLibraryTimingParameters[] = {"fps", "timebase", "force-cfr", "pulldown"};

// Ranges an encoder's library keeps to while its FFmpeg option declares a wider one: a value
// beyond them would be taken in silence as the nearest within.
struct LibraryRange {
  const char* encoder;
  const char* option;
  double minimum;
  double maximum;
};
constexpr LibraryRange kLibraryRanges[] = {
    {"libx264", "crf", 0, 51},
    {"libx264rgb", "crf", 0, 51},
    {"libx265", "crf", 0, 51},
};

std::string NumberText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// Refuses a setting that breaks the output's timing, or a value beyond what the encoder takes;
// `named` is the setting as the user gave it. The value is set on the encoder's context.
void CheckSetting(AVCodecContext* context, const std::string& key, const std::string& value,
                  const std::string& named) {
  const std::string encoder = context->codec->name;
  const auto refuse = [&](const std::string& timing) {
    return UsageError(named +
                      ": lumov sets the encoder's timing itself, so that every picture keeps "
                      "its time; leave " +
                      timing + " out");
  };
  for (const char* timing : kTimingOptions) {
    if (key == timing) throw refuse(key);
  }
  for (const char* parameters : kLibraryParameters) {
    if (key != parameters) continue;
    size_t begin = 0;
    while (begin <= value.size()) {
      const size_t end = std::min(value.find(':', begin), value.size());
      const std::string setting = value.substr(begin, end - begin);
      const std::string name = setting.substr(0, setting.find('='));
      for (const char* timing : kLibraryTimingParameters) {
        if (name == timing) throw refuse(name);
      }
      begin = end + 1;
    }
  }
  const AVOption* option = av_opt_find(context, key.c_str(), nullptr, 0, AV_OPT_SEARCH_CHILDREN);
  if (option == nullptr) return;  // unknown options are named when the encoder starts
  double minimum = option->min;
  double maximum = option->max;
  for (const LibraryRange& range : kLibraryRanges) {
    if (encoder == range.encoder && key == range.option) {
      minimum = range.minimum;
      maximum = range.maximum;
    }
  }
  const int result = av_opt_set(context, key.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN);
  double number = 0.0;
  const bool numeric = option->type != AV_OPT_TYPE_STRING && option->type != AV_OPT_TYPE_CONST &&
                       option->type != AV_OPT_TYPE_DICT && option->type != AV_OPT_TYPE_BINARY &&
                       option->type != AV_OPT_TYPE_FLAGS;
  const bool parsed = numeric && result >= 0 &&
                      av_opt_get_double(context, key.c_str(), AV_OPT_SEARCH_CHILDREN, &number) >= 0;
  if (result == AVERROR(ERANGE) || (parsed && (number < minimum || number > maximum))) {
    throw UsageError(named + ": out of range: the " + encoder + " encoder's " + key + " takes " +
                     NumberText(minimum) + " to " + NumberText(maximum));
  }
  if (result < 0) {
    throw UsageError(named + ": not a value the " + encoder + " encoder's " + key + " takes (" +
                     AvError(result) + "; ffmpeg -h encoder=" + encoder + " lists them)");
  }
}

// The time base of an encoder that takes none as fine as the input's.
constexpr AVRational kCoarseTimeBase{1, 1000};

// Whether the format keeps every picture's time. The others show their pictures at one rate:
// streams of bare pictures, and y4m, AVI and Ogg, which count frames.
bool HoldsFrameTimes(const AVOutputFormat* format) {
  if ((format->flags & AVFMT_NOTIMESTAMPS) != 0) return false;
  for (const char* counting : {"yuv4mpegpipe", "avi", "ogg", "ogv"}) {
    if (std::strcmp(format->name, counting) == 0) return false;
  }
  return true;
}

// The matrices libswscale converts with as they are named; it takes the others for BT.601.
bool ConvertsWith(AVColorSpace matrix) {
  for (const AVColorSpace known :
       {AVCOL_SPC_BT709, AVCOL_SPC_FCC, AVCOL_SPC_BT470BG, AVCOL_SPC_SMPTE170M, AVCOL_SPC_SMPTE240M,
        AVCOL_SPC_BT2020_NCL}) {
    if (matrix == known) return true;
  }
  return false;
}

}  // namespace

// YUV pictures are made with the matrix the input's were decoded with, and in its range (the
// limited one where it names none; JPEG pictures are full range, whatever the input). The stream
// says what the input says, nothing where the input says nothing, as FFmpeg does. Where the input
// is RGB, lumov chooses the matrix, that of the picture's height, and says so, with the limited
// range and, unless the input names them, that matrix's primaries and transfer.
void VideoOutput::DescribeColours(AVCodecContext* context) {
  const PictureDescription& picture = settings.picture;
  context->sample_aspect_ratio = picture.sampleAspect;
  context->color_primaries = picture.primaries;
  context->color_trc = picture.transfer;
  if (!IsYuv(context->pix_fmt)) return;
  const AVColorSpace space = DefaultColorSpace(context->height);
  matrix = ConvertsWith(picture.matrix) ? picture.matrix : space;
  const bool full = picture.range == AVCOL_RANGE_JPEG || context->codec_id == AV_CODEC_ID_MJPEG;
  if (picture.matrix != AVCOL_SPC_RGB) {
    context->colorspace = picture.matrixNamed ? matrix : AVCOL_SPC_UNSPECIFIED;
    context->color_range = full ? AVCOL_RANGE_JPEG : picture.range;
    return;
  }
  const bool hd = matrix == AVCOL_SPC_BT709;
  context->colorspace = matrix;
  context->color_range = full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  if (context->color_primaries == AVCOL_PRI_UNSPECIFIED)
    context->color_primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
  if (context->color_trc == AVCOL_TRC_UNSPECIFIED)
    context->color_trc = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
}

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
  // Pictures and outputs that hold one frame rate count frames; the others keep every frame's
  // time. Encoders made for a few standard rates (MPEG-1 and 2) hold one rate, whatever the format.
  steady = kind == Kind::Container && !nothing &&
           (!HoldsFrameTimes(OutputFormat()) || codec->supported_framerates != nullptr);
  const Rational shownRate = steady ? settings.constantRate : settings.rate;
  context->time_base = steady || kind != Kind::Container
                           ? AVRational{shownRate.den, shownRate.num}
                           : AVRational{settings.timeBase.num, settings.timeBase.den};
  if (coarseTimes) context->time_base = kCoarseTimeBase;
  context->framerate = AVRational{shownRate.num, shownRate.den};
  context->thread_count = 0;
  DescribeColours(context.get());
  if (settings.fields.interlaced) {
    context->field_order = settings.fields.bottomFirst ? AV_FIELD_BB : AV_FIELD_TT;
    // For PNG the flag means Adam7 interlacing, which has nothing to do with video fields.
    if (codec->id != AV_CODEC_ID_PNG)
      context->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
  } else {
    context->field_order = AV_FIELD_PROGRESSIVE;
  }

  Dictionary options;
  // x264 codes fields top first unless told, whatever the pictures' order: FFmpeg's wrapper does
  // not pass it on.
  std::string x264Fields;
  if (std::strcmp(codec->name, "libx264") == 0) {
    // Half the preset's look-ahead: at 1080p each frame it holds costs several megabytes, and
    // the quality it buys beyond 20 frames is slight. Everything else is x264's own default.
    options.Set("rc-lookahead", "20");
    if (settings.fields.interlaced && settings.fields.bottomFirst) {
      x264Fields = "bff=1";
      options.Set("x264-params", x264Fields);
    }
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
  if (!choice.crf.empty()) {
    CheckSetting(context.get(), "crf", choice.crf, "--crf " + choice.crf);
    options.Set("crf", choice.crf);
  }
  if (!choice.preset.empty()) options.Set("preset", choice.preset);
  for (const auto& [key, value] : choice.options) {
    CheckSetting(context.get(), key, value, "--encoder-option " + key + "=" + value);
    options.Set(key,
                key == "x264-params" && !x264Fields.empty() ? x264Fields + ":" + value : value);
  }
  const int result = avcodec_open2(context.get(), codec, options.Put());
  // Some encoders take no time base as fine as the input's (MPEG-4 Part 2 at most 65535 ticks a
  // second, where phones record in 90000): they get one of milliseconds.
  const bool finer = av_cmp_q(context->time_base, kCoarseTimeBase) < 0;
  if (result < 0 && !steady && kind == Kind::Container && !coarseTimes && finer) {
    coarseTimes = true;
    const bool opened = OpenEncoder(codec, pixelFormat);
    if (opened) {
      notes.push_back(path + ": the pictures' times kept to the millisecond (the " +
                      std::string(codec->name) + " encoder takes no finer time base)");
    }
    coarseTimes = opened;
    return opened;
  }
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
