// One render, opened, planned and ready to be run frame by frame: the effect loaded and given
// its parameters, the input opened, the frames to read and to write chosen, the output created.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "effect/effect_driver.h"
#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/frame_times.h"
#include "input/clip.h"
#include "input/decoded_frames.h"
#include "output/image_pool.h"
#include "output/video_output.h"
#include "render/render.h"
#include "streams/side_streams.h"

namespace lumov::tool {

// A frame on its way through the render, or the failure that stopped it: failures travel with
// the frames, so that the one reported is that of the first frame that failed, at whatever stage.
struct Picture {
  int64_t frame = 0;          // numbered in the whole render
  int64_t time = 0;           // when it is shown, from the render's first frame
  ComRef<host::Image> image;  // as read
  FieldOrder fields;
  ComRef<host::Image> shown;  // the effect's output
  std::exception_ptr failure;
};

// The streams besides the pictures that a render of frames `first` to `first + count - 1` of
// `clip` writes, or null when the clip is not read from a file: what the whole render writes, and
// what a join of its parts writes.
std::unique_ptr<SideStreams> SideStreamsFor(const RenderJob& job, const Clip& clip, bool reversed,
                                            int64_t first, int64_t count);

// One render, from opening the module, the input and the output to the last frame written.
class Renderer {
 public:
  // Loads the effect, checks the parameters and the frame range, and creates the output.
  explicit Renderer(const RenderJob& job);

  // Gives the effect the clip's frames when it asks for other frames than the current one.
  void AttachFrameSource();
  // The three stages of a frame. Each runs on one thread at a time, the effect's on one thread
  // for the whole render, as the effect object must be used.
  // Reads frame `frame` of the render into a picture of its own; false when a stream of unknown
  // length has ended before it.
  bool ReadFrame(int64_t frame, Picture& picture);
  // Passes the picture through the effect; the effect's next frame goes into another image.
  void ApplyEffect(Picture& picture);
  // Converts the effect's output for the encoder, unless it takes the image as it is, and
  // encodes it.
  void WriteFrame(Picture& picture);
  // Flushes the output and gives it its name.
  void Finish();
  // Tells of the input's frames that could only be decoded with their damage concealed.
  void ReportDamage() const;

  // The frames written, numbered in the whole render: one for a single picture, else the part.
  // The end is kUnknownFrameCount for a stream of unknown length.
  int64_t Begin() const { return begin; }
  int64_t End() const { return output->SinglePicture() ? begin + 1 : end; }
  int64_t Count() const { return count; }
  int Width() const { return clip->Width(); }
  int Height() const { return clip->Height(); }
  Rational Rate() const { return rate; }
  std::string Description() const { return output->Description(); }
  std::string RateNote() const { return output->RateNote(); }
  bool WritesNothing() const { return output->WritesNothing(); }

 private:
  const RenderJob& job;
  // The field order of the picture the effect shows for frame `frame` of a deferred input.
  FieldOrder DeferredFields(int64_t frame);
  // Writes frame `frame` into the input image that deferred it, on the effect's thread.
  bool SupplyInput(int64_t frame, host::Image& image);

  // The frame source's frames, read by the render for what it reports and, where the input is
  // deferred, for the input's pictures.
  std::shared_ptr<DecodedFrames> decodedFrames;
  // Reverse overwrites its input picture with the frame it fetches, so the input's pictures are
  // deferred: made from the frame source's frames only when something needs them.
  bool deferInput = false;
  // Why the last input picture could not be made; empty while none has failed.
  std::string supplyError;
  EffectDriver effect;
  std::unique_ptr<Clip> clip;
  int64_t first = 0;
  int64_t count = 0;
  int64_t begin = 0;  // the part of the frames written
  int64_t end = 0;
  Rational rate;
  // When the frames of a file are shown; a stream's frames are timed as they come, from the
  // time of the first.
  FrameTimes times;
  bool timedAsRead = false;
  int64_t streamStart = 0;
  // Declared before the output, which writes them.
  std::unique_ptr<SideStreams> sideStreams;
  // Declared before the output, whose encoder may hold the images lent to it until it closes.
  ImagePool outputs;
  std::unique_ptr<VideoOutput> output;
  host::ImageShape shape;
  ImagePool inputs;
};

}  // namespace lumov::tool
