// A video clip whose frames are read by number as BGRA or BGR pictures: a file FFmpeg can read, or
// the built-in sample clip.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/video_format.h"
#include "image.h"
#include "input/media_index.h"

namespace lumov::tool {

// The largest input picture accepted, checked before any of it is decoded: a file's header can
// claim any size, and a picture that cannot be rendered should cost nothing.
struct FrameLimit {
  int width = 16384;
  int height = 16384;
  // What one frame of the input may hold in memory, as decoded and as the plug-in's copy: 8 bytes
  // a pixel.
  int64_t bytes = int64_t(1) << 30;
};

struct InputSettings {
  FrameLimit limit;
  bool strict = false;     // a damaged frame is an error rather than concealed and counted
  bool autorotate = true;  // a video's frames turned upright as its display matrix says
  // A digest of what is read is taken (Clip::ContentDigest): of a file, every packet of its
  // pictures, sound, subtitles and data and its tags; of a stream, its first
  // `streamDigestPackets` video packets, which every reader of the stream reads.
  bool digestContent = false;
  int64_t streamDigestPackets = 0;
};

enum class ClipAccess {
  Sequential,  // frames are asked for mostly in increasing order
  Random,      // frames are asked for in any order, backwards too: keep a bounded cache
};

// What a clip read from a file tells of the file besides the pictures.
struct ClipFile {
  unsigned streamCount = 0;  // streams of any kind
  int videoStream = -1;      // the index of the stream the pictures come from
  // When the first frame is shown, in `timeBase`, the video stream's time base.
  int64_t startTime = 0;
  AVRational timeBase{1, 1};
  // Whether the frames are turned upright by the display matrix; the matrix when they are not
  // (null when there is none), for the output to keep.
  bool turned = false;
  const int32_t* keptMatrix = nullptr;
  // Where the other streams lie, by stream index, as the index pass found them.
  std::vector<StreamSpan> others;
  // How far the frames found fall short of what the file announces, as a line for the user;
  // empty when they do not.
  std::string shortfall;
};

class Clip {
 public:
  virtual ~Clip() = default;

  // kUnknownFrameCount for a stream.
  virtual int64_t FrameCount() const = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual Rational FrameRate() const = 0;
  // The rate an output that holds one frame rate shows the clip at: the rate its frames are
  // recorded at, which a clip with gaps or a varying rate exceeds on average.
  virtual Rational ConstantRate() const { return FrameRate(); }
  // Whether the clip's frames carry times of their own (FrameTime); the others are shown evenly
  // at FrameRate().
  virtual bool Timed() const { return false; }
  virtual Rational TimeBase() const { return {FrameRate().den, FrameRate().num}; }
  // When frame `index` is shown, in units of TimeBase(), and for `index` FrameCount() when the
  // last frame ends. A stream knows a frame's time only once it has been read, or asked for with
  // Has; each frame read in turn is timed after the one before.
  virtual int64_t FrameTime(int64_t index) const { return index; }
  // The clip's field order as far as it is known before the first frame is read.
  virtual FieldOrder Fields() const = 0;
  // What the pictures' pixels stand for, as handed out (turned upright where they are). A clip
  // drawn here has square pixels and says nothing of its colours.
  virtual PictureDescription Picture() const { return {AVRational{1, 1}}; }
  // Writes frame `index` into `image` (24 or 32 bits per pixel, scaled to the image's size when
  // it differs) and gives the frame's own field order. With 32 bits the fourth byte of every
  // pixel is 0. Throws Failure.
  virtual FieldOrder Read(int64_t index, host::Image& image) = 0;
  // The field order Read gives for frame `index`, without making its picture: a file's frame is
  // decoded, and Read of it next only converts it. Throws Failure as Read does.
  virtual FieldOrder FieldsOf(int64_t index) = 0;
  // Frame `index` as an image of `shape` over the decoded picture's own memory, which the image
  // keeps, when the clip holds it exactly so and nothing else uses it; the caller may write into
  // it. Null when the frame must be read into an image instead. Throws Failure as Read does.
  virtual ComRef<host::Image> Lend(int64_t /*index*/, const host::ImageShape& /*shape*/,
                                   FieldOrder* /*fields*/) {
    return {};
  }
  // Whether the clip has frame `index`; a stream is read up to it to know.
  virtual bool Has(int64_t index) { return index >= 0 && index < FrameCount(); }
  // Whether the clip comes from a pipe or a stream: its frames can be read once, in order, and it
  // cannot be reopened.
  virtual bool Streamed() const { return false; }
  // Another reader of the same clip, with its own position, for the given way of access.
  virtual std::unique_ptr<Clip> Reopen(ClipAccess access) const = 0;
  // Frames that could only be decoded in part (their damage concealed), in order.
  virtual std::vector<int64_t> DamagedFrames() const { return {}; }
  // How many decoded frames the reader keeps at most; 0 when it keeps none.
  virtual size_t CacheCapacity() const { return 0; }
  // The file the clip is read from, for the streams written beside its pictures; null when the
  // clip is not read from a file.
  virtual const ClipFile* File() const { return nullptr; }
  // "N packets, SHA-256 DIGEST" of what InputSettings::digestContent asks for, without decoding
  // it: a file's once it is open, a stream's once its packets are read; empty for a clip not read
  // from a file or not asked for it.
  virtual std::string ContentDigest() const { return {}; }
};

// `input` is a file, an image sequence pattern, or "sample:[WxH][:FRAMES][:interlaced]" (unless
// a file has that name). Throws UsageError for a malformed sample clip and Failure
// for a file that cannot be read.
std::unique_ptr<Clip> OpenClip(const std::string& input, ClipAccess access,
                               const InputSettings& settings = {});

bool IsSampleClip(const std::string& input);

}  // namespace lumov::tool
