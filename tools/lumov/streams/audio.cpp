#include "streams/audio.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ffmpeg/encode.h"
#include "ffmpeg/errors.h"
#include "ffmpeg/takes_codec.h"

namespace lumov::tool {
namespace {

// Samples converted at a time when the encoder does not fix its frame size.
constexpr int kChunkSamples = 4096;
// Lossy encoders get this many bits per second for each channel.
constexpr int64_t kBitRatePerChannel = 96000;

AVSampleFormat SampleFormatFor(const AVCodec* codec, AVSampleFormat wanted) {
  if (codec->sample_fmts == nullptr) return wanted;
  for (const AVSampleFormat* format = codec->sample_fmts; *format != AV_SAMPLE_FMT_NONE; ++format) {
    if (*format == wanted) return wanted;
  }
  // The same values in the other arrangement (planar or packed) lose nothing either.
  for (const AVSampleFormat* format = codec->sample_fmts; *format != AV_SAMPLE_FMT_NONE; ++format) {
    if (av_get_packed_sample_fmt(*format) == av_get_packed_sample_fmt(wanted)) return *format;
  }
  return codec->sample_fmts[0];
}

int SampleRateFor(const AVCodec* codec, int wanted) {
  if (codec->supported_samplerates == nullptr) return wanted;
  int best = codec->supported_samplerates[0];
  for (const int* rate = codec->supported_samplerates; *rate != 0; ++rate) {
    if (*rate == wanted) return wanted;
    if (std::abs(*rate - wanted) < std::abs(best - wanted)) best = *rate;
  }
  return best;
}

void ChannelLayoutFor(const AVCodec* codec, const AVChannelLayout& given, AVChannelLayout* chosen) {
  // Channels without names (uncompressed sound in some containers) get the usual ones.
  AVChannelLayout wanted = given;
  if (given.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&wanted, given.nb_channels);
  const AVChannelLayout* pick = &wanted;
  if (codec->ch_layouts != nullptr) {
    pick = &codec->ch_layouts[0];
    for (const AVChannelLayout* layout = codec->ch_layouts; layout->nb_channels != 0; ++layout) {
      if (av_channel_layout_compare(layout, &wanted) == 0) {
        pick = layout;
        break;
      }
      if (layout->nb_channels == wanted.nb_channels && pick->nb_channels != wanted.nb_channels)
        pick = layout;
    }
  }
  if (av_channel_layout_copy(chosen, pick) < 0) throw Failure("out of memory");
}

}  // namespace

const AVCodec* AudioEncoderFor(const AVOutputFormat* container, const AVCodecParameters* input) {
  const auto usable = [](const AVCodec* codec) {
    return codec != nullptr && (codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) == 0;
  };
  // Asked with the input's stream, the muxer also writes its header, where some refuse a codec.
  if (const AVCodec* own = avcodec_find_encoder(input->codec_id);
      usable(own) && TakesStream(container, input))
    return own;
  const AVCodecID usual = container->audio_codec;
  const AVCodec* codec = usual == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(usual);
  if (!usable(codec) || usual == input->codec_id) return nullptr;
  std::unique_ptr<AVCodecParameters, void (*)(AVCodecParameters*)> parameters(
      avcodec_parameters_alloc(), [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
  CodecContextPtr encoder(avcodec_alloc_context3(codec));
  if (!parameters || !encoder) throw Failure("out of memory");
  // The encoder, opened as it will be, gives what the container's header may need of its stream
  // (Ogg's for Vorbis its extradata).
  encoder->sample_fmt = SampleFormatFor(codec, AVSampleFormat(input->format));
  encoder->sample_rate = SampleRateFor(codec, input->sample_rate);
  ChannelLayoutFor(codec, input->ch_layout, &encoder->ch_layout);
  encoder->time_base = AVRational{1, encoder->sample_rate};
  if ((container->flags & AVFMT_GLOBALHEADER) != 0) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(encoder.get(), codec, nullptr) >= 0 &&
      avcodec_parameters_from_context(parameters.get(), encoder.get()) >= 0)
    return TakesStream(container, parameters.get()) ? codec : nullptr;
  // An encoder that does not start says why when the sound is encoded.
  parameters->codec_type = AVMEDIA_TYPE_AUDIO;
  parameters->codec_id = usual;
  parameters->sample_rate = encoder->sample_rate;
  av_channel_layout_default(&parameters->ch_layout, 2);
  return TakesCodec(container, parameters.get()) ? codec : nullptr;
}

AudioEncoder::AudioEncoder(const AVCodec* codec, const SampleFormat& input, bool globalHeader)
    : frame(av_frame_alloc()), packet(av_packet_alloc()), input(input) {
  if (!frame || !packet) throw Failure("out of memory");
  encoder.reset(avcodec_alloc_context3(codec));
  if (!encoder) throw Failure("out of memory");
  encoder->sample_fmt = SampleFormatFor(codec, input.format);
  encoder->sample_rate = SampleRateFor(codec, input.rate);
  ChannelLayoutFor(codec, input.layout, &encoder->ch_layout);
  encoder->time_base = AVRational{1, encoder->sample_rate};
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->id);
  if (descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSLESS) == 0)
    encoder->bit_rate = kBitRatePerChannel * encoder->ch_layout.nb_channels;
  if (globalHeader) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int result = avcodec_open2(encoder.get(), codec, nullptr);
  if (result < 0)
    throw Failure(std::string("cannot start the ") + codec->name + " encoder: " + AvError(result));
  frameSamples =
      encoder->frame_size > 0 && (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) == 0
          ? encoder->frame_size
          : kChunkSamples;

  Convert(input);
  fifo.reset(
      av_audio_fifo_alloc(encoder->sample_fmt, encoder->ch_layout.nb_channels, frameSamples));
  if (!fifo) throw Failure("out of memory");
  frame->format = encoder->sample_fmt;
  frame->sample_rate = encoder->sample_rate;
  frame->nb_samples = frameSamples;
  if (av_channel_layout_copy(&frame->ch_layout, &encoder->ch_layout) < 0 ||
      av_frame_get_buffer(frame.get(), 0) < 0)
    throw Failure("out of memory");
}

AudioEncoder::~AudioEncoder() {
  if (converted != nullptr) av_freep(&converted[0]);
  av_freep(&converted);
}

void AudioEncoder::Convert(const SampleFormat& format) {
  SwrContext* made = nullptr;
  // Older versions take the layouts as not const; they only read them.
  AVChannelLayout from = format.layout;
  int result =
      swr_alloc_set_opts2(&made, &encoder->ch_layout, encoder->sample_fmt, encoder->sample_rate,
                          &from, format.format, format.rate, 0, nullptr);
  resampler.reset(made);
  if (result >= 0) result = swr_init(made);
  if (result < 0) throw Failure("cannot convert sound for the encoder: " + AvError(result));
  input = format;
}

void AudioEncoder::StartAfter(int64_t samples) {
  nextPts = av_rescale(samples, encoder->sample_rate, input.rate);
}

void AudioEncoder::Send(const uint8_t* const* data, int samples, const SampleFormat& format,
                        const PacketSink& sink) {
  if (format.format != input.format || format.rate != input.rate ||
      av_channel_layout_compare(&format.layout, &input.layout) != 0) {
    Finish(sink, false);
    Convert(format);
  }
  const int needed = swr_get_out_samples(resampler.get(), samples);
  if (needed > convertedCapacity) {
    if (converted != nullptr) av_freep(&converted[0]);
    av_freep(&converted);
    if (av_samples_alloc_array_and_samples(&converted, nullptr, encoder->ch_layout.nb_channels,
                                           needed, encoder->sample_fmt, 0) < 0)
      throw Failure("out of memory");
    convertedCapacity = needed;
  }
  const int made = swr_convert(resampler.get(), converted, convertedCapacity,
                               const_cast<const uint8_t**>(data), samples);
  if (made < 0) throw Failure("cannot convert sound: " + AvError(made));
  if (made > 0 && av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(converted), made) < made)
    throw Failure("out of memory");
  Drain(false, sink);
}

void AudioEncoder::Finish(const PacketSink& sink) {
  Finish(sink, true);
}

void AudioEncoder::Finish(const PacketSink& sink, bool last) {
  // What the resampler still holds comes out with a call without samples.
  Send(nullptr, 0, input, sink);
  if (last) {
    Drain(true, sink);
    Encode(nullptr, sink);
  }
}

void AudioEncoder::Drain(bool all, const PacketSink& sink) {
  while (av_audio_fifo_size(fifo.get()) >= frameSamples ||
         (all && av_audio_fifo_size(fifo.get()) > 0)) {
    if (av_frame_make_writable(frame.get()) < 0) throw Failure("out of memory");
    const int taken =
        av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(frame->data), frameSamples);
    if (taken < 0) throw Failure("cannot encode sound: " + AvError(taken));
    frame->nb_samples = taken;
    frame->pts = nextPts;
    nextPts += taken;
    Encode(frame.get(), sink);
    frame->nb_samples = frameSamples;
  }
}

void AudioEncoder::Encode(const AVFrame* samples, const PacketSink& sink) {
  const int result = tool::Encode(encoder.get(), samples, packet.get(), sink);
  if (result < 0) throw Failure("cannot encode sound: " + AvError(result));
}

ReversedSamples::ReversedSamples(const std::string& directory, AVSampleFormat format, int channels)
    : bytesPerValue(av_get_bytes_per_sample(format)), channels(channels) {
  sampleBytes = bytesPerValue * channels;
  std::string name = directory + "/.lumov-sound-XXXXXX";
  const int descriptor = ::mkstemp(name.data());
  if (descriptor < 0)
    throw Failure("cannot create a temporary file in " + directory + ": " + std::strerror(errno));
  // Nameless from the start: nothing is left behind, however the render ends.
  ::unlink(name.c_str());
  file = ::fdopen(descriptor, "w+b");
  if (file == nullptr) {
    ::close(descriptor);
    throw Failure("cannot create a temporary file in " + directory + ": " + std::strerror(errno));
  }
}

ReversedSamples::~ReversedSamples() {
  if (file != nullptr) std::fclose(file);
}

void ReversedSamples::Append(const uint8_t* const* data, AVSampleFormat format, int offset,
                             int samples) {
  const uint8_t* packed = data[0] + size_t(offset) * size_t(sampleBytes);
  if (av_sample_fmt_is_planar(format)) {
    interleaved.resize(size_t(samples) * size_t(sampleBytes));
    for (int c = 0; c < channels; ++c) {
      const uint8_t* from = data[c] + size_t(offset) * size_t(bytesPerValue);
      uint8_t* to = interleaved.data() + size_t(c) * size_t(bytesPerValue);
      for (int i = 0; i < samples; ++i, from += bytesPerValue, to += sampleBytes)
        std::memcpy(to, from, size_t(bytesPerValue));
    }
    packed = interleaved.data();
  }
  if (std::fwrite(packed, size_t(sampleBytes), size_t(samples), file) != size_t(samples))
    throw Failure(std::string("cannot write the temporary sound file: ") + std::strerror(errno));
  written += samples;
  unread = written;
}

int ReversedSamples::ReadBack(int maximum, const uint8_t** data) {
  const int samples = int(std::min<int64_t>(maximum, unread));
  if (samples == 0) return 0;
  unread -= samples;
  block.resize(size_t(samples) * size_t(sampleBytes));
  if (::fseeko(file, off_t(unread) * sampleBytes, SEEK_SET) != 0 ||
      std::fread(block.data(), size_t(sampleBytes), size_t(samples), file) != size_t(samples))
    throw Failure(std::string("cannot read the temporary sound file: ") + std::strerror(errno));
  // Whole samples change places; the channels within one stay in order.
  std::vector<uint8_t>& swap = interleaved;
  swap.resize(size_t(sampleBytes));
  for (int a = 0, b = samples - 1; a < b; ++a, --b) {
    uint8_t* first = block.data() + size_t(a) * size_t(sampleBytes);
    uint8_t* last = block.data() + size_t(b) * size_t(sampleBytes);
    std::memcpy(swap.data(), first, size_t(sampleBytes));
    std::memcpy(first, last, size_t(sampleBytes));
    std::memcpy(last, swap.data(), size_t(sampleBytes));
  }
  data[0] = block.data();
  return samples;
}

}  // namespace lumov::tool
