// Sound for the output: an encoder that takes samples in any amount and format, and a store that
// hands decoded samples back last first without keeping them in memory.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ffmpeg/ffmpeg.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

namespace lumov::tool {

struct ResamplerDeleter {
  void operator()(SwrContext* context) const { swr_free(&context); }
};
struct FifoDeleter {
  void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};

// The format of samples: sample format, rate and channels.
struct SampleFormat {
  AVSampleFormat format = AV_SAMPLE_FMT_NONE;
  int rate = 0;
  AVChannelLayout layout{};
};

// An encoder of sound and the rate and channels it encodes at.
struct SoundEncoding {
  const AVCodec* codec = nullptr;
  int rate = 0;
  AVChannelLayout layout{};
};

// Whether the output's container keeps sound of `input` as it is, beside the output's
// `pictures`: its muxer takes it and FFmpeg reads it back in the same codec, at the same rate and
// with as many channels.
bool KeepsAsItIs(const AVOutputFormat* container, const AVCodecParameters* pictures,
                 const AVCodecParameters* input);

// How the output's container gets sound of `inputCodec` and `input` it does not keep as it is:
// in the input's own codec where the container holds that, else in the container's usual one;
// at the input's rate and channels where both encoder and container hold them, else at the nearest
// they do (5.1 mixed down to stereo for MP2, 8 kHz raised to 11,025 Hz for FLV). No codec when
// there is none.
SoundEncoding AudioEncodingFor(const AVOutputFormat* container, const AVCodecParameters* pictures,
                               AVCodecID inputCodec, const SampleFormat& input);

class AudioEncoder {
 public:
  using PacketSink = std::function<void(AVPacket*)>;

  // Opens the encoder for samples of `input`, converted to what it takes. Throws Failure.
  AudioEncoder(const SoundEncoding& encoding, const SampleFormat& input, bool globalHeader);
  ~AudioEncoder();
  AudioEncoder(const AudioEncoder&) = delete;
  AudioEncoder& operator=(const AudioEncoder&) = delete;

  const AVCodecContext* Context() const { return encoder.get(); }
  // The first samples sent are shown after `samples` (at the input's rate) of silence.
  void StartAfter(int64_t samples);
  // Encodes `samples` samples of `format` (that given at the start, or another one: decoders may
  // change their minds after the first frame); packets, time-stamped in the encoder's time base,
  // go to `sink`.
  void Send(const uint8_t* const* data, int samples, const SampleFormat& format,
            const PacketSink& sink);
  // Encodes what is left.
  void Finish(const PacketSink& sink);

 private:
  void Finish(const PacketSink& sink, bool last);
  void Convert(const SampleFormat& format);
  void Drain(bool all, const PacketSink& sink);
  void Encode(const AVFrame* frame, const PacketSink& sink);

  CodecContextPtr encoder;
  std::unique_ptr<SwrContext, ResamplerDeleter> resampler;
  std::unique_ptr<AVAudioFifo, FifoDeleter> fifo;
  FramePtr frame;
  PacketPtr packet;
  SampleFormat input;
  uint8_t** converted = nullptr;  // the resampler's output, kept for the next call
  int convertedCapacity = 0;
  int frameSamples = 0;
  int64_t nextPts = 0;
};

// Samples written in playing order to a temporary file and read back last first, a block at a
// time: reversing a sound of any length takes a block of memory and its size on disk.
class ReversedSamples {
 public:
  // Samples of `format` (packed) with `channels` channels. The file, in `directory`, has no name.
  ReversedSamples(const std::string& directory, AVSampleFormat format, int channels);
  ~ReversedSamples();
  ReversedSamples(const ReversedSamples&) = delete;
  ReversedSamples& operator=(const ReversedSamples&) = delete;

  // Appends samples (planar formats one plane per channel) of the decoder's format.
  void Append(const uint8_t* const* data, AVSampleFormat planarOrPacked, int offset, int samples);
  int64_t Count() const { return written; }
  // The next at most `maximum` samples, last first, packed; 0 at the end.
  int ReadBack(int maximum, const uint8_t** data);

 private:
  std::FILE* file = nullptr;
  int sampleBytes = 0;  // one sample of every channel
  int bytesPerValue = 0;
  int channels = 0;
  int64_t written = 0;
  int64_t unread = 0;
  std::vector<uint8_t> block;
  std::vector<uint8_t> interleaved;
};

}  // namespace lumov::tool
