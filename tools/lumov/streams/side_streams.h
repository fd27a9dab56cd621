// Everything of the input the output keeps besides the rendered pictures: its sound, subtitle
// and data streams, tags and chapters, and the video's rotation where the frames are not turned.
// The streams are written into the output's container beside the pictures, over the same span of
// the input's time as the rendered frames.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/video_format.h"
#include "output/output_companion.h"
#include "streams/audio.h"
#include "streams/audio_mode.h"

namespace lumov::tool {

struct SideStreamsJob {
  std::string input;
  std::string output;
  AudioMode audio = AudioMode::Auto;
  bool reversed = false;  // the effect plays the pictures backwards
  // The input frames whose time the output spans, counted from the input's first at `rate`
  // (for a part of a reversed clip: the input frames that part shows). `whole` when they are all
  // the input has.
  int64_t first = 0;
  int64_t count = 0;
  bool whole = true;
  Rational rate;
  // When the input's first frame is shown, in `videoTimeBase`.
  int64_t videoStart = 0;
  AVRational videoTimeBase{1, 1};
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
  void WriteUntil(int64_t frames) override;
  void Finish() override;

  // What happens to each of the input's streams and to its chapters, one line each.
  const std::vector<std::string>& Notes() const { return notes; }

 private:
  struct Track;

  void Plan(AVFormatContext* muxer, AVStream* video);
  void AddTrack(unsigned index, AVFormatContext* muxer);
  // Reads on until `until` (in AV_TIME_BASE units of the output's time) or the end.
  void Pump(int64_t until);
  void Handle(Track& track, AVPacket* packet);
  // Sends `input` (null: the end) to the track's decoder and hands on every frame it gives.
  void Decode(Track& track, const AVPacket* input);
  void Decoded(Track& track, AVFrame* frame);
  void WriteEncoded(Track& track, AVPacket* packet);
  void Write(Track& track, AVPacket* packet);
  // Decodes the sound to be reversed into temporary files.
  void CollectReversed();
  std::unique_ptr<ReversedSamples> NewStore(const SampleFormat& format) const;
  void WriteReversed(Track& track, int64_t until);
  int64_t OutputTime(int64_t frames) const;
  // The input time of the output's frame `frames` in units of `timeBase`.
  int64_t InputTime(int64_t frames, AVRational timeBase) const;

  SideStreamsJob job;
  InputFormatPtr format;
  AVFormatContext* muxer = nullptr;
  std::vector<std::unique_ptr<Track>> tracks;  // by the input's stream index; null when left out
  std::vector<std::string> notes;
  PacketPtr packet;
  FramePtr frame;
  bool pending = false;  // `packet` is read but not yet written
  bool ended = false;    // the input is read to its end
  bool collected = false;
  bool anyReversed = false;
};

}  // namespace lumov::tool
