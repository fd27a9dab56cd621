#include "streams/audio.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

#include "ffmpeg/encode.h"
#include "ffmpeg/errors.h"
#include "ffmpeg/takes_codec.h"

namespace lumov::tool {
namespace {

// Samples converted at a time when the encoder does not fix its frame size.
constexpr int kChunkSamples = 4096;
// Lossy encoders get this many bits per second for each channel.
constexpr int64_t kBitRatePerChannel = 96000;
// The rates tried, besides the input's, with an encoder that does not list its own.
constexpr int kCommonRates[] = {8000,  11025, 16000, 22050, 24000,
                                32000, 44100, 48000, 88200, 96000};
// A trial file holds this fraction of a second of silence: enough for a reader to tell its rate.
constexpr int kTrialFraction = 2;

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

// The rates `codec` encodes, best first: the input's, then the higher ones from the nearest on,
// then the lower ones from the nearest on.
std::vector<int> RatesFor(const AVCodec* codec, int wanted) {
  std::vector<int> rates;
  if (codec->supported_samplerates != nullptr) {
    for (const int* rate = codec->supported_samplerates; *rate != 0; ++rate) rates.push_back(*rate);
  } else {
    rates.assign(std::begin(kCommonRates), std::end(kCommonRates));
    rates.push_back(wanted);
  }
  const auto rank = [wanted](int rate) {
    return rate >= wanted ? std::pair(0, rate - wanted) : std::pair(1, wanted - rate);
  };
  std::sort(rates.begin(), rates.end(), [&](int a, int b) { return rank(a) < rank(b); });
  rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
  return rates;
}

// Whether `codec` encodes sound of `channels` channels.
bool EncodesChannels(const AVCodec* codec, int channels) {
  if (codec->ch_layouts == nullptr) return true;
  for (const AVChannelLayout* layout = codec->ch_layouts; layout->nb_channels != 0; ++layout) {
    if (layout->nb_channels == channels) return true;
  }
  return false;
}

// The channel layouts `codec` encodes, best first: the input's; else one of as many channels;
// else the most channels below (5.1 mixed down to stereo); else the fewest above. Then stereo
// and mono, which every container that holds sound takes.
std::vector<AVChannelLayout> LayoutsFor(const AVCodec* codec, const AVChannelLayout& given) {
  // Channels without names (uncompressed sound in some containers) get the usual ones.
  AVChannelLayout wanted{};
  if (given.order == AV_CHANNEL_ORDER_NATIVE)
    wanted = given;
  else
    av_channel_layout_default(&wanted, given.nb_channels);
  std::vector<AVChannelLayout> layouts;
  if (codec->ch_layouts == nullptr) {
    layouts.push_back(wanted);
  } else {
    const AVChannelLayout* pick = nullptr;
    const auto better = [&](const AVChannelLayout& layout) {
      if (pick == nullptr || av_channel_layout_compare(&layout, &wanted) == 0) return true;
      if (av_channel_layout_compare(pick, &wanted) == 0) return false;
      const int have = pick->nb_channels;
      const int offered = layout.nb_channels;
      const int target = wanted.nb_channels;
      if (have == target) return false;
      if (offered == target) return true;
      if (offered < target) return have > target || offered > have;
      return have > target && offered < have;
    };
    for (const AVChannelLayout* layout = codec->ch_layouts; layout->nb_channels != 0; ++layout) {
      if (better(*layout)) pick = layout;
    }
    layouts.push_back(*pick);
  }
  for (const int usual : {2, 1}) {
    if (usual < layouts[0].nb_channels && EncodesChannels(codec, usual)) {
      AVChannelLayout layout{};
      av_channel_layout_default(&layout, usual);
      layouts.push_back(layout);
    }
  }
  return layouts;
}

const AVCodec* UsableEncoder(AVCodecID id) {
  const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(id);
  return codec != nullptr && (codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) == 0 ? codec
                                                                                    : nullptr;
}

// Opens the encoder for samples of `given`; lossy ones at kBitRatePerChannel a channel, or at
// their own choice where they refuse that (Vorbis at low rates). Throws Failure.
CodecContextPtr OpenEncoder(const SoundEncoding& encoding, AVSampleFormat given,
                            bool globalHeader) {
  const AVCodec* codec = encoding.codec;
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->id);
  const bool lossy = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSLESS) == 0;
  int result = 0;
  for (const bool chosenBitRate : {lossy, false}) {
    CodecContextPtr encoder(avcodec_alloc_context3(codec));
    if (!encoder || av_channel_layout_copy(&encoder->ch_layout, &encoding.layout) < 0)
      throw Failure("out of memory");
    encoder->sample_fmt = SampleFormatFor(codec, given);
    encoder->sample_rate = encoding.rate;
    encoder->time_base = AVRational{1, encoding.rate};
    if (chosenBitRate) encoder->bit_rate = kBitRatePerChannel * encoder->ch_layout.nb_channels;
    if (globalHeader) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    result = avcodec_open2(encoder.get(), codec, nullptr);
    if (result >= 0) return encoder;
    if (!chosenBitRate) break;
  }
  throw Failure(std::string("cannot start the ") + codec->name + " encoder: " + AvError(result));
}

// What a file of the container makes of `encoding`'s sound: silence encoded so is written into
// memory and read back. Empty when the encoder does not start so.
std::optional<SoundKept> Try(const AVOutputFormat* container, const AVCodecParameters* pictures,
                             const SoundEncoding& encoding) {
  const int channels = encoding.layout.nb_channels;
  const SampleFormat silence{AV_SAMPLE_FMT_S16, encoding.rate, encoding.layout};
  std::vector<PacketPtr> packets;
  const auto keep = [&](AVPacket* packet) {
    PacketPtr kept(av_packet_alloc());
    if (!kept) throw Failure("out of memory");
    av_packet_move_ref(kept.get(), packet);
    packets.push_back(std::move(kept));
  };
  std::unique_ptr<AudioEncoder> encoder;
  try {
    encoder = std::make_unique<AudioEncoder>(encoding, silence,
                                             (container->flags & AVFMT_GLOBALHEADER) != 0);
  } catch (const Failure&) {
    return std::nullopt;
  }
  const int samples = encoding.rate / kTrialFraction;
  std::vector<uint8_t> zeros(size_t(samples) * size_t(channels) * sizeof(int16_t));
  const uint8_t* planes[1] = {zeros.data()};
  encoder->Send(planes, samples, silence, keep);
  encoder->Finish(keep);
  std::unique_ptr<AVCodecParameters, void (*)(AVCodecParameters*)> parameters(
      avcodec_parameters_alloc(), [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
  if (!parameters || avcodec_parameters_from_context(parameters.get(), encoder->Context()) < 0)
    throw Failure("out of memory");
  return KeepsSound(container, pictures, parameters.get(), encoder->Context()->time_base, packets);
}

}  // namespace

bool KeepsAsItIs(const AVOutputFormat* container, const AVCodecParameters* pictures,
                 const AVCodecParameters* input) {
  if (!TakesStream(container, input, pictures)) return false;
  // Without an encoder of its own to make a trial file with, the muxer's word is all there is.
  const AVCodec* own = UsableEncoder(input->codec_id);
  if (own == nullptr) return true;
  SoundEncoding encoding{own, input->sample_rate, {}};
  if (input->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
    encoding.layout = input->ch_layout;
  else
    av_channel_layout_default(&encoding.layout, input->ch_layout.nb_channels);
  const std::optional<SoundKept> kept = Try(container, pictures, encoding);
  return !kept || *kept == SoundKept::Kept;
}

SoundEncoding AudioEncodingFor(const AVOutputFormat* container, const AVCodecParameters* pictures,
                               AVCodecID inputCodec, const SampleFormat& input) {
  const AVCodec* own = UsableEncoder(inputCodec);
  const AVCodec* usual = UsableEncoder(container->audio_codec);
  const AVCodec* codecs[] = {own, usual == own ? nullptr : usual};
  // The rate and channels count first: each codec is tried at those nearest the input's before
  // either is tried at others (48 kHz MP3 rather than 44.1 kHz PCM for FLV).
  bool refused[std::size(codecs)] = {};
  for (const bool nearest : {true, false}) {
    for (size_t c = 0; c < std::size(codecs); ++c) {
      if (codecs[c] == nullptr || refused[c]) continue;
      const std::vector<AVChannelLayout> layouts = LayoutsFor(codecs[c], input.layout);
      const std::vector<int> rates = RatesFor(codecs[c], input.rate);
      for (size_t l = 0; l < layouts.size() && !refused[c]; ++l) {
        for (size_t r = 0; r < rates.size() && !refused[c]; ++r) {
          if ((l == 0 && r == 0) != nearest) continue;
          const SoundEncoding encoding{codecs[c], rates[r], layouts[l]};
          const std::optional<SoundKept> kept = Try(container, pictures, encoding);
          if (kept == SoundKept::Kept) return encoding;
          refused[c] = kept == SoundKept::OtherCodec;
        }
      }
    }
  }
  return {};
}

AudioEncoder::AudioEncoder(const SoundEncoding& encoding, const SampleFormat& input,
                           bool globalHeader)
    : encoder(OpenEncoder(encoding, input.format, globalHeader)),
      frame(av_frame_alloc()),
      packet(av_packet_alloc()),
      input(input) {
  if (!frame || !packet) throw Failure("out of memory");
  frameSamples = encoder->frame_size > 0 &&
                         (encoding.codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) == 0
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
