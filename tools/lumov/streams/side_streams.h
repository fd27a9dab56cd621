// Everything of the input the output keeps besides the rendered pictures: its sound, subtitle
// and data streams, tags and chapters, and the video's rotation where the frames are not turned.
// The streams are written into the output's container beside the pictures, over the same span of
// the input's time as the rendered frames.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/video_format.h"
#include "input/media_index.h"
#include "output/output_companion.h"
#include "streams/audio.h"
#include "streams/audio_mode.h"

namespace lumov::tool {

struct SideStreamsJob {
  std::string input;
  std::string output;
  AudioMode audio = AudioMode::Auto;
  bool reversed = false;  // the effect plays the pictures backwards
  // The span of the input's time the output covers, in `videoTimeBase`: from when its first frame
  // is shown to when its last one ends. `whole` when the frames are all the input has.
  int64_t start = 0;
  int64_t end = 0;
  bool whole = true;
  // When the input's first frame is shown, in `videoTimeBase`.
  int64_t videoStart = 0;
  AVRational videoTimeBase{1, 1};
  // Where each of the input's other streams lies, by stream index, as its index found.
  std::vector<StreamSpan> spans;
  int videoStream = -1;
  // Whether the frames are turned upright by the video stream's display matrix; if not, the
  // matrix (null when there is none) goes on into the output.
  bool turned = false;
  const int32_t* keptMatrix = nullptr;
};

class SideStreams final : public OutputCompanion {
 public:
  // Opens the input. Throws Failure.
  explicit SideStreams(const SideStreamsJob& job);
  ~SideStreams() override;

  void Prepare(AVFormatContext* muxer, AVStream* video) override;
  void WriteUntil(int64_t time) override;
  void Finish() override;

  // What happens to each of the input's streams and to its chapters, one line each.
  const std::vector<std::string>& Notes() const { return notes; }

 private:
  struct Track;

  void AddTrack(unsigned index, AVFormatContext* muxer);
  // Reads on until `until` (in AV_TIME_BASE units of the output's time) or the end.
  void Pump(int64_t until);
  void Handle(Track& track, AVPacket* packet);
  // Moves a packet of a copied stream to the output's time line, subtitles cut to the span;
  // false when it lies outside.
  bool Place(Track& track, AVPacket* packet) const;
  // Reads the input from its start, or from `from` (AV_TIME_BASE units) when that is past it, up
  // to a little after the span's end, and hands `take` every packet of the tracks `wanted` picks.
  void ReadAhead(const std::function<bool(const Track&)>& wanted, int64_t from,
                 const std::function<void(Track&, AVPacket*)>& take);
  // Reads the subtitles of a span that does not begin at the start: an event may have begun
  // long before the point the sound is read from.
  void GatherSubtitles();
  void WriteGathered();
  // Sends `input` (null: the end) to the track's decoder and hands on every frame it gives.
  void Decode(Track& track, const AVPacket* input);
  void Decoded(Track& track, AVFrame* frame);
  void Write(Track& track, AVPacket* packet);
  // Decodes the sound to be reversed into temporary files.
  void CollectReversed();
  std::unique_ptr<ReversedSamples> NewStore(const SampleFormat& format) const;
  void WriteReversed(Track& track, int64_t until);
  // When the span begins and ends on the input's time line, in units of `timeBase`.
  int64_t Start(AVRational timeBase) const;
  int64_t End(AVRational timeBase) const;
  // Whether the streams are read from a little before the span rather than from the start.
  bool SeeksToStart() const;
  // How long the span lasts, in AV_TIME_BASE units.
  int64_t Length() const;

  SideStreamsJob job;
  InputFormatPtr format;
  AVFormatContext* muxer = nullptr;
  const AVCodecParameters* pictures = nullptr;  // the output's video, beside which sound goes
  std::vector<std::unique_ptr<Track>> tracks;   // by the input's stream index; null when left out
  std::vector<std::string> notes;
  PacketPtr packet;
  FramePtr frame;
  bool pending = false;  // `packet` is read but not yet written
  bool ended = false;    // the input is read to its end
  bool collected = false;
  bool anyReversed = false;
  std::vector<std::pair<Track*, PacketPtr>> gathered;  // written with the first pictures
};

}  // namespace lumov::tool
