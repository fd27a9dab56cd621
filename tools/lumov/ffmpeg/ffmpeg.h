// FFmpeg's C interfaces, with owners for the objects they hand out.
#pragma once

#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/sha.h>
#include <libswscale/swscale.h>
}

namespace lumov::tool {

struct InputFormatDeleter {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
// An output's file is closed with it, unless the format writes no file of its own.
struct OutputFormatDeleter {
  void operator()(AVFormatContext* context) const {
    if ((context->oformat->flags & AVFMT_NOFILE) == 0) avio_closep(&context->pb);
    avformat_free_context(context);
  }
};
struct CodecContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct BufferPoolDeleter {
  void operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }
};
struct ScalerDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// Options handed to an FFmpeg call, which takes out those it knows.
class Dictionary {
 public:
  Dictionary() = default;
  ~Dictionary() { av_dict_free(&entries); }
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;

  // Throws Failure when there is no memory for it.
  void Set(const std::string& key, const std::string& value);
  AVDictionary** Put() { return &entries; }
  // The keys left.
  std::vector<std::string> Keys() const;

 private:
  AVDictionary* entries = nullptr;
};

using InputFormatPtr = std::unique_ptr<AVFormatContext, InputFormatDeleter>;
using OutputFormatPtr = std::unique_ptr<AVFormatContext, OutputFormatDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerDeleter>;
using BufferPoolPtr = std::unique_ptr<AVBufferPool, BufferPoolDeleter>;

// A picture conversion, made again only when the sizes or formats change. sws_getCachedContext
// cannot serve: it compares the formats asked for with those its context converts, and some it
// swaps for their equivalents when made (BGR0 for BGRA, yuvj420p for yuv420p), so it makes a new
// context for every picture, often at the address of the old one, with default colour details.
class Scaler {
 public:
  // Makes the conversion unless the one held already converts so; true when it made one, whose
  // colour details are the defaults. Null (Get) when it cannot be made.
  bool Prepare(int sourceWidth, int sourceHeight, AVPixelFormat sourceFormat, int width, int height,
               AVPixelFormat format);
  SwsContext* Get() const { return context.get(); }

 private:
  struct Conversion {
    int sourceWidth = 0;
    int sourceHeight = 0;
    AVPixelFormat sourceFormat = AV_PIX_FMT_NONE;
    int width = 0;
    int height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    bool operator==(const Conversion&) const = default;
  };
  ScalerPtr context;
  Conversion made;
};

// FFmpeg's text for an error code.
std::string AvError(int code);

// "WIDTHxHEIGHT CODEC PIXELS" of a video stream, for messages and to compare streams.
std::string DescribeVideo(const AVCodecParameters* parameters);

// The pixel formats `codec` encodes, ending with AV_PIX_FMT_NONE; null when it takes any.
const AVPixelFormat* SupportedPixelFormats(const AVCodec* codec);

// Why a file could not be read or written, in the tool's words for the codes whose FFmpeg text
// would mislead ("Not yet implemented in FFmpeg", "Operation not permitted"), else FFmpeg's.
std::string FileError(int code);

// The name FFmpeg opens for an input: a name that exists as a file is that file, whatever FFmpeg
// would make of a colon in it; "-" is standard input.
std::string InputUrl(const std::string& path);

// Interlacing as a decoded frame carries it.
bool IsInterlaced(const AVFrame* frame);
bool IsTopFieldFirst(const AVFrame* frame);
void SetInterlacing(AVFrame* frame, bool interlaced, bool topFieldFirst);

// The stream's display matrix (nine numbers), or null.
const int32_t* DisplayMatrixOf(const AVStream* stream);

// Whether pictures of `format` are YUV (three components or more, not RGB).
bool IsYuv(AVPixelFormat format);

// The YUV matrix a picture of this height most likely uses when its stream does not say.
AVColorSpace DefaultColorSpace(int height);

// The SHA-256 digest of `size` bytes, in lower-case hexadecimal. Throws Failure when there is no
// memory for it.
std::string Sha256Hex(const uint8_t* bytes, size_t size);

// A SHA-256 digest taken of pieces as they come: packets as a file is read or written.
class Sha256 {
 public:
  // Throws Failure when there is no memory for it.
  Sha256();
  void Add(const uint8_t* bytes, size_t size);
  void Add(const std::string& text) {
    Add(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  // A packet's size and bytes, so that no two runs of packets give the same bytes to digest.
  void AddPacket(const uint8_t* bytes, size_t size);
  // The digest of all added so far, in lower-case hexadecimal; adding may go on after.
  std::string Hex() const;

 private:
  std::unique_ptr<AVSHA, decltype(&av_free)> sha;
};

// Whether `name` holds a %d pattern, by which FFmpeg numbers the pictures of a sequence.
bool IsFramePattern(const std::string& name);

// Has the muxer write its header into memory instead of its output, which it is given back
// after; the header's bytes go to `header`. FFmpeg's code, negative when writing failed.
int WriteHeaderToMemory(AVFormatContext* muxer, std::string* header);

}  // namespace lumov::tool
