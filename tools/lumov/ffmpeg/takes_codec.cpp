#include "ffmpeg/takes_codec.h"

#include <algorithm>
#include <cstring>

namespace lumov::tool {

namespace {

// A file held in memory, written and read as a file on disk is, seeks and all: muxers that
// finish their header at the end (AVI) write into it as they would into the output.
struct MemoryFile {
  std::string bytes;
  int64_t position = 0;
};

int ReadMemory(void* opaque, uint8_t* buffer, int size) {
  auto* file = static_cast<MemoryFile*>(opaque);
  const int64_t left = int64_t(file->bytes.size()) - file->position;
  const int count = int(std::min<int64_t>(size, std::max<int64_t>(left, 0)));
  if (count == 0) return AVERROR_EOF;
  std::memcpy(buffer, file->bytes.data() + file->position, size_t(count));
  file->position += count;
  return count;
}

#if LIBAVFORMAT_VERSION_MAJOR < 61
int WriteMemory(void* opaque, uint8_t* buffer, int size) {
#else
int WriteMemory(void* opaque, const uint8_t* buffer, int size) {
#endif
  auto* file = static_cast<MemoryFile*>(opaque);
  const auto end = size_t(file->position + size);
  if (end > file->bytes.size()) file->bytes.resize(end);
  std::memcpy(file->bytes.data() + file->position, buffer, size_t(size));
  file->position += size;
  return size;
}

int64_t SeekMemory(void* opaque, int64_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(opaque);
  const auto size = int64_t(file->bytes.size());
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return size;
    case SEEK_SET:
      break;
    case SEEK_CUR:
      offset += file->position;
      break;
    case SEEK_END:
      offset += size;
      break;
    default:
      return AVERROR(EINVAL);
  }
  if (offset < 0) return AVERROR(EINVAL);
  file->position = offset;
  return offset;
}

struct IoDeleter {
  void operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
using IoPtr = std::unique_ptr<AVIOContext, IoDeleter>;

// Reading or writing `file`; null when there is no memory for it.
IoPtr OpenMemory(MemoryFile* file, bool write) {
  constexpr int kBlock = 4096;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kBlock));
  if (buffer == nullptr) return nullptr;
  IoPtr io(avio_alloc_context(buffer, kBlock, write ? 1 : 0, file, ReadMemory,
                              write ? WriteMemory : nullptr, SeekMemory));
  if (!io) av_free(buffer);
  return io;
}

// A muxer writing into memory.
class Trial {
 public:
  explicit Trial(const AVOutputFormat* format) {
    AVFormatContext* made = nullptr;
    if (avformat_alloc_output_context2(&made, format, nullptr, nullptr) < 0) return;
    muxer.reset(made);
    if ((format->flags & AVFMT_NOFILE) != 0) return;
    io = OpenMemory(&file, true);
    if (io)
      muxer->pb = io.get();
    else
      muxer.reset();
  }
  ~Trial() {
    if (muxer) muxer->pb = nullptr;
  }
  Trial(const Trial&) = delete;
  Trial& operator=(const Trial&) = delete;

  AVFormatContext* Get() const { return muxer.get(); }
  // A stream of these parameters; null when there is no memory for it.
  AVStream* Add(const AVCodecParameters* parameters, AVRational timeBase) {
    AVStream* stream = avformat_new_stream(muxer.get(), nullptr);
    if (stream == nullptr || avcodec_parameters_copy(stream->codecpar, parameters) < 0)
      return nullptr;
    stream->time_base = timeBase;
    return stream;
  }
  // What was written.
  MemoryFile& Written() {
    avio_flush(io.get());
    return file;
  }

 private:
  struct ContextDeleter {
    void operator()(AVFormatContext* context) const { avformat_free_context(context); }
  };
  std::unique_ptr<AVFormatContext, ContextDeleter> muxer;
  MemoryFile file;
  IoPtr io;
};

// Starts a muxer of `format` for one stream of these parameters, beside pictures of `pictures`'
// when given, on a buffer and throws it away; with `header`, the muxer also writes its header.
bool Starts(const AVOutputFormat* format, const AVCodecParameters* pictures,
            const AVCodecParameters* parameters, bool header) {
  Trial trial(format);
  if (trial.Get() == nullptr) return false;
  if (pictures != nullptr && trial.Add(pictures, AVRational{1, 25}) == nullptr) return false;
  if (trial.Add(parameters, AVRational{1, 25}) == nullptr) return false;
  return header ? avformat_write_header(trial.Get(), nullptr) >= 0
                : avformat_init_output(trial.Get(), nullptr) >= 0;
}

// What FFmpeg reads back of `file` as the sound stream it holds: Kept when it finds one
// of `sound`'s codec, rate and channels.
SoundKept ReadBack(MemoryFile& file, const AVCodecParameters* sound) {
  file.position = 0;
  IoPtr io = OpenMemory(&file, false);
  AVFormatContext* opened = io ? avformat_alloc_context() : nullptr;
  if (opened == nullptr) return SoundKept::NotWritten;
  opened->pb = io.get();
  opened->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (avformat_open_input(&opened, nullptr, nullptr, nullptr) < 0) return SoundKept::OtherCodec;
  InputFormatPtr reader(opened);
  if (avformat_find_stream_info(reader.get(), nullptr) < 0) return SoundKept::OtherCodec;
  SoundKept found = SoundKept::OtherCodec;
  for (unsigned i = 0; i < reader->nb_streams; ++i) {
    const AVCodecParameters* read = reader->streams[i]->codecpar;
    if (read->codec_type != AVMEDIA_TYPE_AUDIO || read->codec_id != sound->codec_id) continue;
    if (read->sample_rate == sound->sample_rate &&
        read->ch_layout.nb_channels == sound->ch_layout.nb_channels)
      return SoundKept::Kept;
    found = SoundKept::OtherParameters;
  }
  return found;
}

// TakesCodec, and with `header` also whether the muxer writes its header.
bool Takes(const AVOutputFormat* format, const AVCodecParameters* pictures,
           const AVCodecParameters* parameters, bool header) {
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
    takes = Starts(format, pictures, untagged, header);
  }
  avcodec_parameters_free(&untagged);
  return takes;
}

}  // namespace

bool TakesCodec(const AVOutputFormat* format, const AVCodecParameters* parameters) {
  return Takes(format, nullptr, parameters, false);
}

bool TakesStream(const AVOutputFormat* format, const AVCodecParameters* parameters,
                 const AVCodecParameters* pictures) {
  return Takes(format, pictures, parameters, true);
}

bool WritesHeaderFor(const AVOutputFormat* format, const AVCodecParameters* parameters) {
  return Starts(format, nullptr, parameters, true);
}

SoundKept KeepsSound(const AVOutputFormat* format, const AVCodecParameters* pictures,
                     const AVCodecParameters* sound, AVRational timeBase,
                     const std::vector<PacketPtr>& packets) {
  if (!Takes(format, pictures, sound, true)) return SoundKept::NotWritten;
  // A muxer writing no file of its own leaves nothing to read back.
  if ((format->flags & AVFMT_NOFILE) != 0) return SoundKept::Kept;
  Trial trial(format);
  if (trial.Get() == nullptr) return SoundKept::NotWritten;
  if (pictures != nullptr && trial.Add(pictures, AVRational{1, 25}) == nullptr)
    return SoundKept::NotWritten;
  AVStream* stream = trial.Add(sound, timeBase);
  if (stream == nullptr) return SoundKept::NotWritten;
  stream->codecpar->codec_tag = 0;
  if (avformat_write_header(trial.Get(), nullptr) < 0) return SoundKept::NotWritten;
  PacketPtr copy(av_packet_alloc());
  if (!copy) return SoundKept::NotWritten;
  for (const PacketPtr& packet : packets) {
    if (av_packet_ref(copy.get(), packet.get()) < 0) return SoundKept::NotWritten;
    av_packet_rescale_ts(copy.get(), timeBase, stream->time_base);
    copy->stream_index = stream->index;
    if (av_interleaved_write_frame(trial.Get(), copy.get()) < 0) return SoundKept::NotWritten;
  }
  // A muxer that takes sound only after pictures (MXF) cannot end a file of sound alone: its
  // header, which took the sound, has said all it can.
  if (av_write_trailer(trial.Get()) < 0) return SoundKept::Kept;
  return ReadBack(trial.Written(), sound);
}

}  // namespace lumov::tool
