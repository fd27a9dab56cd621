// One render, opened, planned and ready to be run frame by frame: the effect loaded and given
// its parameters, the input opened, the frames to read and to write chosen, the output created.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "effect/effect_driver.h"
#include "ffmpeg/ffmpeg.h"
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
  ComRef<host::Image> image;  // as read
  FieldOrder fields;
  FramePtr converted;  // the effect's output, converted for the encoder
  std::exception_ptr failure;
};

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
  // Passes the picture through the effect and converts the effect's output for the encoder.
  void ApplyEffect(Picture& picture);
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

 private:
  const RenderJob& job;
  // The frame source's frames, read by the render for what it reports.
  std::shared_ptr<const DecodedFrames> decodedFrames;
  EffectDriver effect;
  std::unique_ptr<Clip> clip;
  int64_t first = 0;
  int64_t count = 0;
  int64_t begin = 0;  // the part of the frames written
  int64_t end = 0;
  Rational rate;
  // Declared before the output, which writes them.
  std::unique_ptr<SideStreams> sideStreams;
  // Declared before the output, whose encoder may hold the images lent to it until it closes.
  ImagePool outputs;
  std::unique_ptr<VideoOutput> output;
  host::ImageShape shape;
  ImagePool inputs;
};

}  // namespace lumov::tool
