/*
 * Writes the input's streams other than the chosen pictures into the output, beside them. Prepare
 * asks PlanStream, for each stream, whether to copy its packets, cut raw PCM at sample boundaries,
 * decode and encode again, reverse it, or leave it out, and records a note each time. WriteUntil
 * then pumps the main reader in step with the pictures, and Finish pumps it to the end; both cut
 * packets to the output's span and shift them to start at zero. A second reader, ReadAhead, reads
 * subtitles that a seek would skip and reversed sound beforehand. Prepare must precede WriteUntil
 * and Finish.
 */
#include "streams/side_streams.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

#include "ffmpeg/errors.h"
#include "ffmpeg/interrupt.h"
#include "ffmpeg/open_input.h"
#include "ffmpeg/orientation.h"
#include "ffmpeg/takes_codec.h"
#include "streams/metadata.h"
#include "streams/stream_plan.h"

namespace lumov::tool {
namespace fs = std::filesystem;
namespace {

// Samples handed to an encoder at a time when sound is played backwards.
constexpr int kReverseBlock = 4096;
// How far past the output's end the input is read, so that decoders give out all they hold.
constexpr int64_t kTail = 2 * AV_TIME_BASE;
// How far before the first frame a seek lands, so that decoders have what precedes it.
constexpr int64_t kPreroll = AV_TIME_BASE;

// The sample a packet or frame begins with. Time stamps in coarse time bases (milliseconds in
// Matroska) are rounded: one that lands within a tick of where the previous samples ended
// continues them.
int64_t PositionOf(int64_t timestamp, AVRational timeBase, AVRational unit, int64_t next) {
  // Without a time stamp the samples are taken to follow the previous ones; with no previous ones
  // either, AV_NOPTS_VALUE comes back and the callers drop the data.
  if (timestamp == AV_NOPTS_VALUE) return next;
  const int64_t position = av_rescale_q(timestamp, timeBase, unit);
  // One tick of the time base in samples, rounded up. Example: millisecond stamps at 48 kHz give
  // 48, so a packet at 1000 ms (48000) whose predecessor ended at 48010 continues at 48010.
  const int64_t tick = av_rescale_q_rnd(1, timeBase, unit, AV_ROUND_UP);
  if (next != AV_NOPTS_VALUE && std::abs(position - next) <= tick) return next;
  return position;
}

bool IsPcm(AVCodecID id) {
  // Among FFmpeg's audio codec identifiers the PCM ones come first, before the ADPCM family, which
  // opens with ADPCM_IMA_QT.
  return id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT;
}

std::string Describe(const AVStream* stream) {
  const char* type = av_get_media_type_string(stream->codecpar->codec_type);
  // Gives text such as "stream 2 (audio aac, eng)"; the language part appears only when the stream
  // is tagged with one.
  std::string text = "stream " + std::to_string(stream->index) + " (" + (type ? type : "unknown") +
                     " " + avcodec_get_name(stream->codecpar->codec_id);
  if (const AVDictionaryEntry* language = av_dict_get(stream->metadata, "language", nullptr, 0))
    text += ", " + std::string(language->value);
  return text + ")";
}

// The rate and channels of `sound` where they differ from `other`'s: " at 16000 Hz in stereo", or
// nothing.
std::string Differences(const SampleFormat& sound, const SampleFormat& other) {
  std::string text;
  if (sound.rate != other.rate) text += " at " + std::to_string(sound.rate) + " Hz";
  // Only a different channel count is described; the same count in another order adds nothing.
  if (sound.layout.nb_channels != other.layout.nb_channels) {
    char layout[64] = "";
    av_channel_layout_describe(&sound.layout, layout, sizeof layout);
    text += std::string(" in ") + layout;
  }
  return text;
}

std::string Degrees(const int32_t* matrix) {
  char text[32];
  // %g prints whole angles without a fraction, such as 90 or -90.
  std::snprintf(text, sizeof text, "%g", DisplayRotation(matrix));
  return text;
}

InputFormatPtr OpenAndProbe(const std::string& path) {
  InputFormatPtr format;
  // Failures to open are told as file errors, and failures to probe as FFmpeg errors.
  int result = OpenInput(path, format);
  if (result < 0) throw Failure("cannot read " + path + ": " + FileError(result));
  result = avformat_find_stream_info(format.get(), nullptr);
  if (result < 0) throw Failure("cannot read " + path + ": " + AvError(result));
  return format;
}

}  // namespace

// The state of one input stream written beside the pictures; tracks holds one at the stream's
// input index, or null for a stream left out.
struct SideStreams::Track {
  using Kind = StreamHandling;
  Kind kind = Kind::Copy;
  const AVStream* in = nullptr;
  AVStream* out = nullptr;
  // For sound at 48 kHz this is 1/48000, so start and end count samples.
  AVRational unit{1, 1};  // of `start` and `end`: a sample for sound, else the time base
  int64_t start = 0;      // the output's span on the input's time line
  int64_t end = INT64_MAX;
  int64_t shift = 0;      // the output's beginning in the input stream's time base
  int blockBytes = 0;     // Slice: one sample of every channel
  bool gathered = false;  // Copy: read beforehand by GatherSubtitles
  CodecContextPtr decoder;
  std::unique_ptr<AudioEncoder> encoder;
  std::unique_ptr<ReversedSamples> samples;
  std::vector<const uint8_t*> planes;
  int64_t next = AV_NOPTS_VALUE;  // where the samples seen last end
  bool started = false;
  SampleFormat decoded;  // Reverse: the format of the stored samples
  int64_t kept = 0;      // Reverse: the end of the samples stored
  int64_t written = 0;   // Reverse: output samples handed to the encoder
};

// The input is opened and probed at once, so an unreadable input fails before anything is written.
SideStreams::SideStreams(const SideStreamsJob& job)
    : job(job),
      format(OpenAndProbe(job.input)),
      packet(av_packet_alloc()),
      frame(av_frame_alloc()) {
  if (!packet || !frame) throw Failure("out of memory");
}

SideStreams::~SideStreams() = default;

int64_t SideStreams::Start(AVRational timeBase) const {
  // The job's span is kept in the pictures' time base and rescaled into whatever base is asked
  // for.
  return av_rescale_q(job.start, job.videoTimeBase, timeBase);
}

int64_t SideStreams::End(AVRational timeBase) const {
  return av_rescale_q(job.end, job.videoTimeBase, timeBase);
}

bool SideStreams::SeeksToStart() const {
  // Whole renders never seek; others seek only when the start lies more than the one-second
  // preroll into the input.
  return !job.whole && Start(AV_TIME_BASE_Q) - kPreroll > 0;
}

int64_t SideStreams::Length() const {
  // The output's duration in AV_TIME_BASE units.
  return av_rescale_q(job.end - job.start, job.videoTimeBase, AV_TIME_BASE_Q);
}

void SideStreams::Prepare(AVFormatContext* output, AVStream* video) {
  muxer = output;
  // Null when no picture stream is written, so audio planning sees no pictures.
  pictures = video != nullptr ? video->codecpar : nullptr;
  tracks.resize(format->nb_streams);
  const std::string outputName = muxer != nullptr ? muxer->oformat->name : "";
  if (job.videoStream >= 0) {
    const AVStream* in = format->streams[job.videoStream];
    const int32_t* matrix = DisplayMatrixOf(in);
    // Cases in order: pictures already turned upright only get a note; otherwise a kept matrix is
    // written where the container carries one, or noted as left out. "pictures" stands for output
    // with no muxer.
    if (matrix != nullptr && job.turned) {
      notes.push_back("video turned upright (rotated by " + Degrees(matrix) + " degrees)");
    } else if (job.keptMatrix != nullptr && muxer != nullptr && CarriesRotation(muxer->oformat)) {
      SetDisplayMatrix(video, job.keptMatrix);
      notes.push_back("video rotation of " + Degrees(matrix) + " degrees kept");
    } else if (job.keptMatrix != nullptr) {
      notes.push_back("video rotation of " + Degrees(matrix) + " degrees left out (" +
                      (muxer != nullptr ? outputName + " does not carry it" : "pictures") + ")");
    }
    if (video != nullptr) {
      CopyTags(in->metadata, &video->metadata);
      // The disposition carries flags such as default or forced over unchanged.
      video->disposition = in->disposition;
    }
  }
  if (muxer != nullptr) CopyTags(format->metadata, &muxer->metadata);
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    // The picture stream is handled elsewhere. AddTrack may leave a stream out, and then its entry
    // in tracks stays null.
    if (int(i) != job.videoStream) AddTrack(i, muxer);
  }
  if (format->nb_chapters > 0) {
    const std::string count = format->nb_chapters == 1
                                  ? std::string("1 chapter")
                                  : std::to_string(format->nb_chapters) + " chapters";
    if (muxer == nullptr) {
      notes.push_back(count + " left out (pictures)");
    } else if (job.reversed) {
      notes.push_back(count + " left out (the pictures play backwards)");
    } else {
      const int copied = CopyChapters(format.get(), muxer, Start(AV_TIME_BASE_Q),
                                      job.whole ? INT64_MAX : End(AV_TIME_BASE_Q));
      notes.push_back(count + ": " + std::to_string(copied) + " within the frames copied");
    }
  }
  // A part of the input begins with what comes just before it.
  if (SeeksToStart()) {
    // A subtitle shown at the start may begin long before the seek point, so subtitles are read
    // from the beginning by a separate reader before the main one seeks.
    GatherSubtitles();
    // AVSEEK_FLAG_BACKWARD lands at or before the target; the seek's result is not checked.
    av_seek_frame(format.get(), -1, Start(AV_TIME_BASE_Q) - kPreroll, AVSEEK_FLAG_BACKWARD);
  }
  // With no stream to write beside the pictures, the input is not read a second time.
  ended = std::none_of(tracks.begin(), tracks.end(),
                       [](const auto& track) { return track != nullptr; });
}

void SideStreams::AddTrack(unsigned index, AVFormatContext* output) {
  AVStream* in = format->streams[index];
  // The stream stays discarded unless a track is made at the end, so every early return through
  // leave keeps the main reader from reading its packets.
  in->discard = AVDISCARD_ALL;
  const AVCodecParameters* parameters = in->codecpar;
  const std::string name = Describe(in);
  const auto leave = [&](const std::string& why) {
    notes.push_back(name + ": left out (" + why + ")");
  };
  const AVMediaType type = parameters->codec_type;
  StreamFacts facts;
  facts.type = type;
  facts.codec = avcodec_get_name(parameters->codec_id);
  facts.chapterTrack = type == AVMEDIA_TYPE_DATA &&
                       parameters->codec_tag == MKTAG('t', 'e', 'x', 't') &&
                       format->nb_chapters > 0;
  facts.pcm = IsPcm(parameters->codec_id);
  const int valueBytes = av_get_bits_per_sample(parameters->codec_id) / 8;
  // block_align where the header gives it, else bytes per value times channels: 16-bit stereo
  // without block_align gives 2 × 2 = 4.
  facts.blockBytes = parameters->block_align > 0 ? parameters->block_align
                                                 : valueBytes * parameters->ch_layout.nb_channels;
  facts.sampleRate = parameters->sample_rate;
  // Spans are indexed by stream; a stream without one keeps the defaults of StreamFacts.
  if (index < job.spans.size()) {
    const StreamSpan& span = job.spans[index];
    facts.empty = span.packets == 0;
    // Outside when the stream's packets end before the span starts or start after it ends, both in
    // the stream's own time base.
    facts.outside = span.end != kNoTime &&
                    (span.end <= Start(in->time_base) || span.start >= End(in->time_base));
    facts.beyond = span.lastStart != kNoTime && span.lastStart >= End(in->time_base);
  }
  StreamRender render{job.audio, job.reversed, job.whole, {}};
  if (output != nullptr) {
    render.container = output->oformat->name;
    // Sound is checked by KeepsAsItIs, which also compares codec, rate and channels; other streams
    // only by whether the muxer takes their codec.
    facts.taken = type == AVMEDIA_TYPE_AUDIO ? KeepsAsItIs(output->oformat, pictures, parameters)
                                             : TakesStream(output->oformat, parameters);
  }
  const StreamPlan plan = PlanStream(facts, render);
  // leave returns void, so this both records the note and ends the method.
  if (plan.handling == StreamHandling::Leave) return leave(plan.why);
  const std::string& container = render.container;
  const bool taken = facts.taken;

  auto track = std::make_unique<Track>();
  track->in = in;
  track->unit = in->time_base;
  track->kind = plan.handling;
  std::string what = "copied";
  if (type == AVMEDIA_TYPE_AUDIO) {
    track->unit = AVRational{1, parameters->sample_rate};
    if (track->kind == Track::Kind::Slice) {
      track->blockBytes = facts.blockBytes;
      what = "copied, cut at the frames";
    }
    if (track->kind == Track::Kind::Encode || track->kind == Track::Kind::Reverse) {
      const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
      if (decoder == nullptr) return leave("no decoder for it");
      if (output->oformat->audio_codec == AV_CODEC_ID_NONE)
        return leave(container + " holds no sound");
      track->decoder.reset(avcodec_alloc_context3(decoder));
      if (!track->decoder) throw Failure("out of memory");
      int result = avcodec_parameters_to_context(track->decoder.get(), parameters);
      // The packet time base is set before opening, so frame time stamps come out in the stream's
      // time base, as PositionOf expects.
      track->decoder->pkt_timebase = in->time_base;
      if (result >= 0) result = avcodec_open2(track->decoder.get(), decoder, nullptr);
      if (result < 0) return leave("cannot decode it: " + AvError(result));
      // What the decoder says it gives before its first frame; the encoder follows when it
      // gives another.
      SampleFormat samples;
      // FLTP is assumed when the decoder names no format before its first frame.
      samples.format = track->decoder->sample_fmt != AV_SAMPLE_FMT_NONE ? track->decoder->sample_fmt
                                                                        : AV_SAMPLE_FMT_FLTP;
      samples.rate =
          track->decoder->sample_rate > 0 ? track->decoder->sample_rate : parameters->sample_rate;
      samples.layout = track->decoder->ch_layout.nb_channels > 0 ? track->decoder->ch_layout
                                                                 : parameters->ch_layout;
      if (samples.layout.nb_channels <= 0) return leave("its channels are not known");
      const SoundEncoding encoding =
          AudioEncodingFor(output->oformat, pictures, parameters->codec_id, samples);
      if (encoding.codec == nullptr) return leave("no encoder for " + container);
      track->encoder = std::make_unique<AudioEncoder>(
          encoding, samples, (output->oformat->flags & AVFMT_GLOBALHEADER) != 0);
      what = track->kind == Track::Kind::Reverse ? "reversed, encoded as " : "encoded as ";
      const SampleFormat encoded{samples.format, encoding.rate, encoding.layout};
      // Example: 5.1 input encoded as MP2 reads "encoded as mp2 in stereo"; only the encoded rate
      // and channels that differ are named.
      what += encoding.codec->name + Differences(encoded, samples);
      if (track->kind == Track::Kind::Encode && taken) {
        what += " to cut it at the frames";
      } else if (track->kind == Track::Kind::Encode) {
        // The input's own codec, encoded again, is refused only at the input's rate or channels.
        const bool own = encoding.codec->id == parameters->codec_id;
        what += " (" + container + " does not take " + avcodec_get_name(parameters->codec_id) +
                (own ? Differences(samples, encoded) : "") + ")";
      }
      anyReversed = anyReversed || track->kind == Track::Kind::Reverse;
    }
  }
  // Even in a whole render, sound whose last packet starts at or past the pictures' end is cut
  // there.
  const bool whole = job.whole && !(type == AVMEDIA_TYPE_AUDIO && facts.beyond);
  track->start = Start(track->unit);
  // Reversed sound always needs a finite end, because playing backwards starts from it.
  track->end = whole && track->kind != Track::Kind::Reverse ? INT64_MAX : End(track->unit);
  track->shift = Start(in->time_base);
  track->gathered = type == AVMEDIA_TYPE_SUBTITLE && SeeksToStart();

  AVStream* out = avformat_new_stream(output, nullptr);
  if (out == nullptr) throw Failure("out of memory");
  int result = 0;
  if (track->encoder) {
    // Encoded streams take the encoder's parameters and time base. Copied ones take the input's,
    // with codec_tag cleared so the muxer chooses its own.
    result = avcodec_parameters_from_context(out->codecpar, track->encoder->Context());
    out->time_base = track->encoder->Context()->time_base;
  } else {
    result = avcodec_parameters_copy(out->codecpar, parameters);
    out->codecpar->codec_tag = 0;
    out->time_base = in->time_base;
  }
  if (result < 0) throw Failure("out of memory");
  CopyTags(in->metadata, &out->metadata);
  out->disposition = in->disposition;
  track->out = out;
  // Reading is re-enabled only once the track exists.
  in->discard = AVDISCARD_DEFAULT;
  notes.push_back(name + ": " + what);
  tracks[index] = std::move(track);
}

void SideStreams::WriteUntil(int64_t until) {
  if (muxer == nullptr) return;
  // Reversed sound is collected once, on the first call, before anything of the output is written.
  if (anyReversed && !collected) CollectReversed();
  // Gathered subtitles are written on the first call and then cleared, so later calls write
  // nothing here.
  WriteGathered();
  Pump(until);
  for (auto& track : tracks) {
    if (track && track->kind == Track::Kind::Reverse) WriteReversed(*track, until);
  }
}

void SideStreams::Finish() {
  if (muxer == nullptr) return;
  if (anyReversed && !collected) CollectReversed();
  WriteGathered();
  // Reading kTail past the end gives the decoders packets enough to give out every sample within
  // the span; whole renders read to the end of the file.
  Pump(job.whole ? INT64_MAX : Length() + kTail);
  for (auto& pointer : tracks) {
    if (!pointer) continue;
    Track& track = *pointer;
    const auto sink = [&](AVPacket* encoded) { Write(track, encoded); };
    if (track.kind == Track::Kind::Encode) {
      // A null packet flushes the decoder before the encoder is finished.
      Decode(track, nullptr);
      track.encoder->Finish(sink);
    } else if (track.kind == Track::Kind::Reverse) {
      // INT64_MAX reads the store back to its first sample.
      WriteReversed(track, INT64_MAX);
      track.encoder->Finish(sink);
    }
  }
}

void SideStreams::Pump(int64_t until) {
  while (!ended) {
    // A packet read but lying beyond `until` stays in `packet` as pending for the next call
    // instead of being lost.
    if (!pending) {
      const int result = av_read_frame(format.get(), packet.get());
      if (result == AVERROR_EOF) {
        ended = true;
        break;
      }
      if (result < 0) throw Failure("cannot read " + job.input + ": " + AvError(result));
      pending = true;
    }
    const auto index = size_t(packet->stream_index);
    Track* track = index < tracks.size() ? tracks[index].get() : nullptr;
    // Reversed and gathered tracks were read by the other reader, so their packets are dropped
    // here, like those of streams without a track.
    if (track != nullptr && track->kind != Track::Kind::Reverse && !track->gathered) {
      // dts is preferred because it rises in the order packets are read.
      const int64_t time = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
      // The shift is removed before comparing. Example: with the output starting at 10 s of the
      // input and `until` at 2 s, a packet at 12.5 s stops the pump and waits.
      if (time != AV_NOPTS_VALUE && until != INT64_MAX &&
          av_compare_ts(time - track->shift, track->in->time_base, until, AV_TIME_BASE_Q) > 0)
        break;
      Handle(*track, packet.get());
    }
    av_packet_unref(packet.get());
    pending = false;
  }
}

void SideStreams::Handle(Track& track, AVPacket* input) {
  switch (track.kind) {
    case Track::Kind::Copy: {
      if (Place(track, input)) Write(track, input);
      return;
    }
    case Track::Kind::Slice: {
      const int64_t position = PositionOf(input->pts, track.in->time_base, track.unit, track.next);
      if (position == AV_NOPTS_VALUE) return;
      // Example: 16-bit stereo (4 bytes a sample) at sample 1000 with 4096 bytes covers 1024
      // samples; with start 1500 it is cut to 1500–2024.
      track.next = position + input->size / track.blockBytes;
      const int64_t from = std::max(position, track.start);
      const int64_t to = std::min(track.next, track.end);
      if (to <= from) return;
      // In that example, data moves on by 500 × 4 = 2000 bytes, and size becomes 524 × 4 = 2096.
      input->data += (from - position) * track.blockBytes;
      input->size = int((to - from) * track.blockBytes);
      // Time stamps are counted in samples from the span's start, then rescaled into the output
      // stream's time base.
      input->pts = input->dts = from - track.start;
      input->duration = to - from;
      av_packet_rescale_ts(input, track.unit, track.out->time_base);
      Write(track, input);
      return;
    }
    case Track::Kind::Encode: {
      Decode(track, input);
      return;
    }
    // Reversed sound is read ahead of the pictures; a stream left out has no track.
    case Track::Kind::Reverse:
    case Track::Kind::Leave:
      return;
  }
}

void SideStreams::Decoded(Track& track, AVFrame* samples) {
  const int64_t position =
      PositionOf(samples->best_effort_timestamp, track.in->time_base, track.unit, track.next);
  if (position == AV_NOPTS_VALUE) return;
  track.next = position + samples->nb_samples;
  const int64_t from = std::max(position, track.start);
  // Within the span only; frames wholly outside it are dropped, though next still moves on past
  // them.
  const int64_t to = std::min(position + samples->nb_samples, track.end);
  if (to <= from) return;
  const auto format = AVSampleFormat(samples->format);
  const int offset = int(from - position);
  const int channels = samples->ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  // Bytes from one sample to the next within a plane: one value for planar formats, all channels
  // for packed ones. Packed 16-bit stereo gives 4, so an offset of 100 samples skips 400 bytes.
  const int step = av_get_bytes_per_sample(format) * (planar ? 1 : channels);
  track.planes.resize(planar ? size_t(channels) : 1);
  for (size_t c = 0; c < track.planes.size(); ++c)
    track.planes[c] = samples->extended_data[c] + size_t(offset) * size_t(step);

  if (track.kind == Track::Kind::Reverse) {
    // The samples are stored as the decoder gives them, which it tells with its first frame.
    if (!track.samples) {
      // The store keeps the packed form. Layouts in a custom order become the default layout for
      // that channel count.
      track.decoded.format = av_get_packed_sample_fmt(format);
      track.decoded.rate = samples->sample_rate;
      track.decoded.layout = samples->ch_layout;
      if (samples->ch_layout.order == AV_CHANNEL_ORDER_CUSTOM)
        av_channel_layout_default(&track.decoded.layout, channels);
      track.samples = NewStore(track.decoded);
    }
    // The store holds bytes of one format only, so any change of packed format, rate or channel
    // count after the first frame ends the render.
    if (av_get_packed_sample_fmt(format) != track.decoded.format ||
        samples->sample_rate != track.decoded.rate || channels != track.decoded.layout.nb_channels)
      throw Failure(job.input + ": " + Describe(track.in) +
                    " changes its sample format midway and cannot be reversed");
    // Offset 0, because the planes already point past the samples before the span.
    track.samples->Append(track.planes.data(), format, 0, int(to - from));
    // The end of the stored samples on the input's time line, which CollectReversed compares with
    // track.end.
    track.kept = to;
    return;
  }
  if (!track.started) {
    // The first kept sample begins that far into the output. Example: span start 48000, first
    // sample 48480 gives 480.
    track.encoder->StartAfter(from - track.start);
    track.started = true;
  }
  SampleFormat given;
  given.format = format;
  given.rate = samples->sample_rate;
  given.layout = samples->ch_layout;
  track.encoder->Send(track.planes.data(), int(to - from), given,
                      [&](AVPacket* encoded) { Write(track, encoded); });
}

void SideStreams::Write(Track& track, AVPacket* output) {
  if (track.encoder) {
    // Only encoded packets need rescaling here; Place and Handle already rescaled the copied and
    // cut ones.
    av_packet_rescale_ts(output, track.encoder->Context()->time_base, track.out->time_base);
  }
  output->stream_index = track.out->index;
  // A byte position in the input means nothing in the output.
  output->pos = -1;
  const int result = av_interleaved_write_frame(muxer, output);
  if (result < 0) throw Failure("cannot write " + job.output + ": " + AvError(result));
}

std::unique_ptr<ReversedSamples> SideStreams::NewStore(const SampleFormat& format) const {
  // The store is made beside the output first.
  const std::string parent = fs::path(job.output).parent_path().string();
  const std::string directory = parent.empty() ? std::string(".") : parent;
  try {
    return std::make_unique<ReversedSamples>(directory, format.format, format.layout.nb_channels);
  } catch (const Failure&) {
    // The output may be a device; the sound then waits in the temporary directory.
    return std::make_unique<ReversedSamples>(fs::temp_directory_path().string(), format.format,
                                             format.layout.nb_channels);
  }
}

void SideStreams::Decode(Track& track, const AVPacket* input) {
  // A damaged packet costs its own samples, not the render.
  if (avcodec_send_packet(track.decoder.get(), input) < 0 && input != nullptr) return;
  while (avcodec_receive_frame(track.decoder.get(), frame.get()) >= 0) {
    Decoded(track, frame.get());
    av_frame_unref(frame.get());
  }
}

bool SideStreams::Place(Track& track, AVPacket* input) const {
  // Only with a finite end; packets wholly outside the span are dropped. For streams other than
  // sound, start and end are in the stream's time base.
  if (track.end != INT64_MAX && input->pts != AV_NOPTS_VALUE &&
      (input->pts >= track.end || input->pts + input->duration <= track.start))
    return false;
  // A subtitle shown from before the span on, or on after it, is shown within it only.
  if (track.in->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE && track.end != INT64_MAX &&
      input->pts != AV_NOPTS_VALUE) {
    if (input->pts < track.start) {
      // Example: a subtitle at 8 s lasting 5 s, with the span starting at 10 s, becomes one at 10
      // s lasting 3 s.
      input->duration -= track.start - input->pts;
      input->pts = input->dts = track.start;
    }
    if (input->duration > 0 && input->pts + input->duration > track.end)
      input->duration = track.end - input->pts;
  }
  // Shifted so that the span's start becomes zero, then rescaled into the output stream's time
  // base.
  if (input->pts != AV_NOPTS_VALUE) input->pts -= track.shift;
  if (input->dts != AV_NOPTS_VALUE) input->dts -= track.shift;
  av_packet_rescale_ts(input, track.in->time_base, track.out->time_base);
  return true;
}

// A reader of its own: the main one reads the other streams on in step with the pictures.
void SideStreams::ReadAhead(const std::function<bool(const Track&)>& wanted, int64_t from,
                            const std::function<void(Track&, AVPacket*)>& take) {
  const auto chosen = [&](size_t index) -> Track* {
    Track* track = index < tracks.size() ? tracks[index].get() : nullptr;
    return track != nullptr && wanted(*track) ? track : nullptr;
  };
  // A separate demuxer leaves the main reader's position and pending packet as they are.
  InputFormatPtr reader = OpenAndProbe(job.input);
  for (unsigned i = 0; i < reader->nb_streams; ++i)
    reader->streams[i]->discard = chosen(i) != nullptr ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  if (from > 0) av_seek_frame(reader.get(), -1, from, AVSEEK_FLAG_BACKWARD);
  // Reading stops at the first wanted packet starting more than kTail past the pictures' end, on
  // the input's time line.
  const int64_t limit = End(AV_TIME_BASE_Q) + kTail;
  int result = 0;
  while ((result = av_read_frame(reader.get(), packet.get())) >= 0) {
    // Checked at each packet, since reading ahead can cover the whole input before anything is
    // written.
    if (Interrupted()) throw Failure("interrupted; " + job.output + " not written");
    Track* track = chosen(size_t(packet->stream_index));
    bool beyond = false;
    if (track != nullptr) {
      beyond = packet->pts != AV_NOPTS_VALUE &&
               av_compare_ts(packet->pts, track->in->time_base, limit, AV_TIME_BASE_Q) > 0;
      if (!beyond) take(*track, packet.get());
    }
    av_packet_unref(packet.get());
    // The packet is released first, then the loop ends.
    if (beyond) break;
  }
  if (result < 0 && result != AVERROR_EOF)
    throw Failure("cannot read " + job.input + ": " + AvError(result));
}

void SideStreams::GatherSubtitles() {
  const auto wanted = [](const Track& track) { return track.gathered; };
  if (std::none_of(tracks.begin(), tracks.end(),
                   [&](const auto& track) { return track && wanted(*track); }))
    return;
  // Read from the input's beginning, so that subtitles shown before the seek point are found.
  ReadAhead(wanted, 0, [&](Track& track, AVPacket* input) {
    if (!Place(track, input)) return;
    // Cloned because the packet is released after each take; Write later hands the clone's
    // reference to the muxer.
    PacketPtr kept(av_packet_clone(input));
    if (!kept) throw Failure("out of memory");
    gathered.emplace_back(&track, std::move(kept));
  });
  // The main reader passes them over.
  for (auto& track : tracks) {
    // The main reader would otherwise write these subtitles a second time.
    if (track && track->gathered) format->streams[track->in->index]->discard = AVDISCARD_ALL;
  }
}

void SideStreams::WriteGathered() {
  // The muxer takes each packet's reference; clearing the list frees what is left.
  for (auto& [track, kept] : gathered) Write(*track, kept.get());
  gathered.clear();
}

void SideStreams::CollectReversed() {
  collected = true;
  // When the span starts after the pictures' first frame, reading starts one preroll before the
  // start; otherwise it starts from the beginning.
  const int64_t from = job.start > job.videoStart ? Start(AV_TIME_BASE_Q) - kPreroll : 0;
  ReadAhead([](const Track& track) { return track.kind == Track::Kind::Reverse; }, from,
            [&](Track& track, AVPacket* input) { Decode(track, input); });
  for (auto& track : tracks) {
    if (!track || track->kind != Track::Kind::Reverse) continue;
    // Flushes the decoder so that its last samples are stored too.
    Decode(*track, nullptr);
    // Sound that ends before the pictures do starts that much later backwards.
    const int64_t late = track->samples ? track->end - track->kept : 0;
    track->written = std::max<int64_t>(late, 0);
    track->encoder->StartAfter(track->written);
  }
}

void SideStreams::WriteReversed(Track& track, int64_t until) {
  const int64_t target =
      until == INT64_MAX ? INT64_MAX : av_rescale_q(until, AV_TIME_BASE_Q, track.unit);
  const uint8_t* block[1] = {nullptr};
  while (track.samples && track.written < target) {
    const int samples = track.samples->ReadBack(
        int(std::min<int64_t>(kReverseBlock, target - track.written)), block);
    if (samples == 0) break;
    track.encoder->Send(block, samples, track.decoded,
                        [&](AVPacket* encoded) { Write(track, encoded); });
    track.written += samples;
  }
}

}  // namespace lumov::tool
