/*
 * Helpers that wrap FFmpeg: error texts, stream descriptions, option dictionaries, and a scaler
 * that keeps its context while sizes and formats stay the same. It also reads interlacing and side
 * data across library versions and keeps an incremental SHA-256 built on libavutil.
 * Scaler::Prepare is called before Get for each picture. Sha256 keeps a running state that Hex
 * copies, so adding can continue after a digest. WriteHeaderToMemory swaps the muxer's I/O context
 * for a memory buffer and puts the original back on every path.
 */
#include "ffmpeg/ffmpeg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "ffmpeg/errors.h"

extern "C" {
#include <libavutil/intreadwrite.h>
}

namespace lumov::tool {

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

std::string DescribeVideo(const AVCodecParameters* parameters) {
  const char* pixels = av_get_pix_fmt_name(AVPixelFormat(parameters->format));
  // An unknown pixel format prints as "?"; a typical result is "1920x1080 h264 yuv420p".
  return std::to_string(parameters->width) + "x" + std::to_string(parameters->height) + " " +
         avcodec_get_name(parameters->codec_id) + " " + (pixels != nullptr ? pixels : "?");
}

void Dictionary::Set(const std::string& key, const std::string& value) {
  // With flags 0, av_dict_set replaces any value already held for the key.
  const int result = av_dict_set(&entries, key.c_str(), value.c_str(), 0);
  if (result < 0) throw Failure("cannot set " + key + ": " + AvError(result));
}

bool Scaler::Prepare(int sourceWidth, int sourceHeight, AVPixelFormat sourceFormat, int width,
                     int height, AVPixelFormat format) {
  const Conversion wanted{sourceWidth, sourceHeight, sourceFormat, width, height, format};
  // The same six values with a live context keep it and report false, so colour details set on it
  // earlier are not lost.
  if (context && wanted == made) return false;
  context.reset(sws_getContext(sourceWidth, sourceHeight, sourceFormat, width, height, format,
                               SWS_BILINEAR, nullptr, nullptr, nullptr));
  // When creation fails, `made` is cleared so it never describes a context that does not exist.
  made = context ? wanted : Conversion{};
  return context != nullptr;
}

std::vector<std::string> Dictionary::Keys() const {
  std::vector<std::string> keys;
  const AVDictionaryEntry* entry = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so passing the previous entry
  // walks them all in order.
  while ((entry = av_dict_get(entries, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr)
    keys.push_back(entry->key);
  return keys;
}

const AVPixelFormat* SupportedPixelFormats(const AVCodec* codec) {
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100)
  const void* formats = nullptr;
  if (avcodec_get_supported_config(nullptr, codec, AV_CODEC_CONFIG_PIX_FORMAT, 0, &formats,
                                   nullptr) < 0)
    return nullptr;
  return static_cast<const AVPixelFormat*>(formats);
#else
  return codec->pix_fmts;
#endif
}

std::string FileError(int code) {
  switch (code) {
    case AVERROR(ENOENT):
      return "no such file";
    case AVERROR(EACCES):
    case AVERROR(EPERM):
      return "permission denied";
    case AVERROR(EISDIR):
      return "it is a directory";
    case AVERROR(ENOSPC):
      return "no space left on the device";
    case AVERROR_INVALIDDATA:
      return "not a video or picture FFmpeg can read (an unknown format, or damaged)";
    case AVERROR_PATCHWELCOME:
      return "it uses a feature FFmpeg does not support";
    case AVERROR_STREAM_NOT_FOUND:
      return "no video in it";
    default:
      return AvError(code);
  }
}

std::string InputUrl(const std::string& path) {
  if (path == "-") return "pipe:0";
  std::error_code error;
  // Only a name holding a colon is prefixed, and only if something exists there; symlink_status
  // counts even a dangling link. "file:" keeps FFmpeg from reading the part before the colon as a
  // protocol.
  if (path.find(':') != std::string::npos &&
      std::filesystem::exists(std::filesystem::symlink_status(path, error)))
    return "file:" + path;
  return path;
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
  frame->flags &= ~(AV_FRAME_FLAG_INTERLACED | AV_FRAME_FLAG_TOP_FIELD_FIRST);
  if (interlaced) frame->flags |= AV_FRAME_FLAG_INTERLACED;
  if (interlaced && topFieldFirst) frame->flags |= AV_FRAME_FLAG_TOP_FIELD_FIRST;
#else
  frame->interlaced_frame = interlaced ? 1 : 0;
  frame->top_field_first = interlaced && topFieldFirst ? 1 : 0;
#endif
}

const int32_t* DisplayMatrixOf(const AVStream* stream) {
  // A display matrix is 3×3 int32 values, 36 bytes; shorter side data is refused.
  constexpr size_t kMatrixBytes = 9 * sizeof(int32_t);
#if LIBAVFORMAT_VERSION_MAJOR >= 61
  // From libavformat 61 the side data is read from the codec parameters instead of the stream.
  const AVPacketSideData* data =
      av_packet_side_data_get(stream->codecpar->coded_side_data,
                              stream->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
  if (data == nullptr || data->size < kMatrixBytes) return nullptr;
  return reinterpret_cast<const int32_t*>(data->data);
#else
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (data == nullptr || size < kMatrixBytes) return nullptr;
  return reinterpret_cast<const int32_t*>(data);
#endif
}

bool IsYuv(AVPixelFormat format) {
  const AVPixFmtDescriptor* description = av_pix_fmt_desc_get(format);
  // One-component grey has too few components and RGB formats carry the RGB flag, so both give
  // false.
  return description != nullptr && (description->flags & AV_PIX_FMT_FLAG_RGB) == 0 &&
         description->nb_components >= 3;
}

AVColorSpace DefaultColorSpace(int height) {
  return height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
}

namespace {

constexpr int kShaBits = 256;

std::string HexOf(const uint8_t* bytes, size_t size) {
  std::string text;
  // Three chars hold two lower-case hex digits and the terminator for each byte.
  char digit[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(digit, sizeof digit, "%02x", bytes[i]);
    text += digit;
  }
  return text;
}

}  // namespace

std::string Sha256Hex(const uint8_t* bytes, size_t size) {
  Sha256 sha;
  sha.Add(bytes, size);
  return sha.Hex();
}

// av_free is the deleter since av_sha_alloc's memory comes from FFmpeg's allocator; kShaBits
// selects SHA-256.
Sha256::Sha256() : sha(av_sha_alloc(), &av_free) {
  if (!sha) throw Failure("out of memory");
  av_sha_init(sha.get(), kShaBits);
}

void Sha256::Add(const uint8_t* bytes, size_t size) {
  // av_sha_update takes an unsigned int length.
  constexpr size_t kMostAtOnce = size_t(1) << 30;
  while (size > 0) {
    // Pieces of at most 1 << 30 bytes fit the unsigned length, so 3 GiB goes in three calls.
    const size_t piece = std::min(size, kMostAtOnce);
    av_sha_update(sha.get(), bytes, piece);
    bytes += piece;
    size -= piece;
  }
}

void Sha256::AddPacket(const uint8_t* bytes, size_t size) {
  uint8_t length[8];
  // An eight-byte big-endian length precedes the bytes, so packets "ab","c" and "a","bc" digest
  // differently; size 5 gives 00 00 00 00 00 00 00 05.
  AV_WB64(length, uint64_t(size));
  Add(length, sizeof length);
  Add(bytes, size);
}

std::string Sha256::Hex() const {
  // The running state is copied: finishing it would end it.
  std::unique_ptr<AVSHA, decltype(&av_free)> copy(av_sha_alloc(), &av_free);
  if (!copy) throw Failure("out of memory");
  // av_sha_size bytes copy the whole running state, and only the copy is finished.
  std::memcpy(copy.get(), sha.get(), av_sha_size);
  uint8_t digest[kShaBits / 8];
  av_sha_final(copy.get(), digest);
  return HexOf(digest, sizeof digest);
}

bool IsFramePattern(const std::string& name) {
  char formatted[1024];
  // The name is formatted for frame 0; the call gives 0 only when the name holds a usable pattern.
  return av_get_frame_filename2(formatted, sizeof formatted, name.c_str(), 0, 0) == 0;
}

int WriteHeaderToMemory(AVFormatContext* muxer, std::string* header) {
  AVIOContext* output = muxer->pb;
  int result = avio_open_dyn_buf(&muxer->pb);
  // On failure the original I/O context is put back before returning, so the muxer is left as it
  // was.
  if (result < 0) {
    muxer->pb = output;
    return result;
  }
  result = avformat_write_header(muxer, nullptr);
  uint8_t* bytes = nullptr;
  // The dynamic buffer is closed whether or not the header was written, and any bytes produced are
  // kept.
  const int size = avio_close_dyn_buf(muxer->pb, &bytes);
  muxer->pb = output;
  // A negative size is clamped to zero, so a failed close gives an empty header.
  header->assign(reinterpret_cast<const char*>(bytes), size_t(std::max(size, 0)));
  av_free(bytes);
  // The header-writing result is returned after the buffer is freed and the output restored.
  return result;
}

}  // namespace lumov::tool
