// Frames of a file FFmpeg can read (a video, a still image, an image sequence), found by number.
// The file is indexed once by its packets (no decoding), so that a frame can be reached by
// seeking to the nearest key frame before it and decoding from there.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/orientation.h"
#include "input/clip.h"
#include "input/media_index.h"
#include "input/picture_conversion.h"

namespace lumov::tool {

class VideoInput final : public Clip {
 public:
  // Throws Failure when the file cannot be read or holds no video. With `settings.autorotate` the
  // frames are turned upright by the stream's display matrix, else handed out as stored.
  VideoInput(const std::string& path, ClipAccess access, const InputSettings& settings,
             std::shared_ptr<const MediaIndex> index = nullptr);

  int64_t FrameCount() const override { return index->frameCount; }
  int Width() const override { return width; }
  int Height() const override { return height; }
  Rational FrameRate() const override { return rate; }
  Rational ConstantRate() const override { return constantRate; }
  bool Timed() const override { return streamed || index->seekable; }
  Rational TimeBase() const override { return {timeBase.num, timeBase.den}; }
  int64_t FrameTime(int64_t frame) const override;
  FieldOrder Fields() const override { return fields; }
  PictureDescription Picture() const override { return picture; }
  FieldOrder Read(int64_t frame, host::Image& image) override;
  FieldOrder FieldsOf(int64_t frame) override;
  // Lends raw-video BGR0 or BGRA pictures, and others decoded so, to a reader going on in order.
  ComRef<host::Image> Lend(int64_t frame, const host::ImageShape& shape,
                           FieldOrder* fields) override;
  bool Has(int64_t frame) override;
  bool Streamed() const override { return streamed; }
  std::unique_ptr<Clip> Reopen(ClipAccess access) const override;
  std::vector<int64_t> DamagedFrames() const override { return damaged; }

  // Random access only.
  size_t CacheCapacity() const override { return cacheCapacity; }
  const ClipFile* File() const override { return &file; }
  std::string ContentDigest() const override;

 private:
  struct Cached {
    FramePtr frame;
    uint64_t lastUse = 0;
  };

  void Open();
  [[noreturn]] void ThrowReadFailure(int code);
  void CheckFrameSize(int pictureWidth, int pictureHeight) const;
  void BuildIndex();
  void CheckSequence(int64_t framesRead) const;
  // A line telling how far the frames found fall short of what the file announces; empty when
  // they do not.
  std::string Shortfall() const;
  void SeekToKey(size_t keyPosition);
  // The next decoded frame, or null at the end of the stream.
  AVFrame* DecodeNext();
  int64_t FrameNumberOf(const AVFrame* frame) const;
  size_t KeyPositionFor(int64_t frame) const;
  // Null when a stream ends before the frame.
  const AVFrame* Fetch(int64_t frame);
  // The frame, for Read and Lend: Failure when the clip lacks it, and noted when it is damaged.
  const AVFrame* FetchForReading(int64_t frame);
  // A frame missing from the stream is shown as the frame before it, or failing that the one
  // after it (`next`, kept for the following request).
  const AVFrame* StandIn(int64_t frame, int64_t heldNumber, AVFrame* next, int64_t nextNumber);
  void NoteDamaged(int64_t frame);
  void Store(int64_t frame, const AVFrame* source);

  std::string path;
  ClipAccess access;
  InputSettings settings;
  std::shared_ptr<const MediaIndex> index;
  InputFormatPtr format;
  bool streamed = false;  // read once, in order, with no index
  CodecContextPtr decoder;
  int streamIndex = -1;
  PacketPtr packet;
  FramePtr decoded;
  int width = 0;
  int height = 0;
  Rational rate;
  Rational constantRate;
  FieldOrder fields;
  PictureDescription picture;
  AVRational timeBase{1, 1};
  int32_t matrix[9] = {};
  bool hasMatrix = false;
  Orientation orientation;

  bool positioned = false;   // the decoder reads on from a known place
  int64_t lastDecoded = -1;  // number of the frame decoded last since that place, -1 none yet
  bool endOfInput = false;   // the demuxer is exhausted and the decoder is draining

  FramePtr current;  // the frame handed out last
  int64_t currentNumber = -1;
  FramePtr held;     // the frame decoded last before the one asked for, to stand in for it
  FramePtr pending;  // decoded after a frame that is missing from the stream, asked for next
  int64_t pendingNumber = -1;
  size_t cacheCapacity = 0;
  std::map<int64_t, Cached> cache;
  uint64_t useCounter = 0;

  std::vector<int64_t> damaged;
  ClipFile file;
  // A stream's frames are timed as they are read: the time of the one reached last.
  void TimeStreamFrame(int64_t frame, const AVFrame& decodedFrame);
  int64_t streamTime = kNoTime;
  int64_t streamTimeFrame = -1;

  PictureConversion conversion;
  // A stream's first video packets, digested as they are read (InputSettings::digestContent).
  std::unique_ptr<Sha256> streamDigest;
  int64_t streamPacketsDigested = 0;
};

}  // namespace lumov::tool
