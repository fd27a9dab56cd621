#include "render/renderer.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "ffmpeg/errors.h"
#include "input/decoded_frames.h"
#include "render/frame_plan.h"

namespace lumov::tool {
namespace {

FieldOrder Decide(FieldsMode mode, FieldOrder found) {
  switch (mode) {
    case FieldsMode::Progressive:
      return {false, false};
    case FieldsMode::TopFieldFirst:
      return {true, false};
    case FieldsMode::BottomFieldFirst:
      return {true, true};
    case FieldsMode::Auto:
      break;
  }
  return found;
}

// The side streams of a render of frames `first` to `first + count - 1` of `clip`, or null when
// the clip is not read from a file.
std::unique_ptr<SideStreams> SideStreamsFor(const RenderJob& job, const Clip& clip, bool reversed,
                                            int64_t first, int64_t count) {
  const ClipFile* file = clip.File();
  if (file == nullptr) return nullptr;
  SideStreamsJob streams;
  streams.input = job.input;
  streams.output = job.output;
  streams.audio = job.audio;
  streams.reversed = reversed;
  streams.first = first;
  streams.count = count;
  streams.whole = count == clip.FrameCount();
  streams.rate = clip.FrameRate();
  streams.videoStart = file->startTime;
  streams.videoTimeBase = file->timeBase;
  streams.videoStream = file->videoStream;
  streams.turned = file->turned;
  streams.keptMatrix = file->keptMatrix;
  return std::make_unique<SideStreams>(streams);
}

}  // namespace

Renderer::Renderer(const RenderJob& job)
    : job(job), effect(job.module, job.parameters, job.logDirectory, job.quiet) {
  InputSettings inputSettings = job.inputSettings;
  inputSettings.autorotate = job.autorotate;
  clip = OpenClip(job.input, ClipAccess::Sequential, inputSettings);
  const FramePlan plan =
      PlanFrames({job.first, job.last, job.partIndex, job.partCount},
                 clip->Streamed() ? kUnknownFrameCount : clip->FrameCount(), job.input);
  first = plan.first;
  count = plan.count;
  begin = plan.begin;
  end = plan.end;
  rate = clip->FrameRate();
  OutputSettings outputSettings;
  outputSettings.width = clip->Width();
  outputSettings.height = clip->Height();
  outputSettings.rate = rate;
  outputSettings.fields = Decide(job.fields, clip->Fields());
  outputSettings.encoder = job.encoder;
  outputSettings.formatName = job.format;
  if (job.partCount > 0) {
    outputSettings.firstPicture = begin;
    outputSettings.partRange = PartRange(plan);
  } else if (!clip->Streamed()) {
    sideStreams = SideStreamsFor(job, *clip, effect.Name() == "Reverse", first, count);
    outputSettings.companion = sideStreams.get();
  }
  output = std::make_unique<VideoOutput>(job.output, outputSettings);
  if (job.partCount > 0 && output->SinglePicture())
    throw UsageError("--part: " + job.output + " is one picture, which cannot be split");
  if (!job.quiet) {
    // The other streams would need a second reading of the input.
    const ClipFile* file = clip->File();
    if (file && clip->Streamed() && file->streamCount > 1 && job.audio != AudioMode::None) {
      std::fprintf(stderr, "lumov: %s is a stream: only its pictures are rendered\n",
                   job.input.c_str());
    }
    for (const std::string& note : output->Notes())
      std::fprintf(stderr, "lumov: %s\n", note.c_str());
    if (sideStreams) {
      for (const std::string& note : sideStreams->Notes())
        std::fprintf(stderr, "lumov: %s\n", note.c_str());
    }
  }
  effect.SetClipTiming(count, rate);

  shape.width = uint32_t(clip->Width());
  shape.height = uint32_t(clip->Height());
  shape.bitDepth = uint32_t(job.depth);
}

void Renderer::AttachFrameSource() {
  const bool attached = effect.AttachFrames([this]() -> std::shared_ptr<host::FrameStore> {
    if (clip->Streamed()) {
      throw Failure(effect.Name() + " needs a seekable input: " + job.input +
                    " is a pipe or stream, whose frames come once and in order (save it to a "
                    "file first)");
    }
    auto frames = std::make_shared<DecodedFrames>(clip->Reopen(ClipAccess::Random), first, count);
    decodedFrames = frames;
    return frames;
  });
  if (attached && job.verbose && decodedFrames->Reader().File() != nullptr) {
    std::fprintf(stderr, "lumov: frame source keeps at most %zu decoded frames\n",
                 decodedFrames->Reader().CacheCapacity());
  }
}

bool Renderer::ReadFrame(int64_t frame, Picture& picture) {
  if (clip->Streamed() && !clip->Has(first + frame)) {
    if (frame == 0) {
      if (first == 0) throw Failure(job.input + ": the video has no frames");
      throw Failure(job.input + ": the stream ended before frame " + std::to_string(first) +
                    ", the first of --frames");
    }
    if (count == kUnknownFrameCount) return false;
    throw Failure(job.input + ": the stream ended after " + std::to_string(first + frame) +
                  " frames, before frame " + std::to_string(first + count - 1) + " of --frames");
  }
  picture.frame = frame;
  FieldOrder found;
  picture.image = clip->Lend(first + frame, shape, &found);
  if (!picture.image) {
    picture.image = inputs.Take(shape);
    if (!picture.image)
      throw Failure("out of memory for a picture of " + std::to_string(shape.width) + "x" +
                    std::to_string(shape.height));
    found = clip->Read(first + frame, *picture.image);
  }
  picture.fields = Decide(job.fields, found);
  picture.image->SetFieldMode(picture.fields.interlaced ? 1 : 0,
                              picture.fields.bottomFirst ? 1 : 0);
  return true;
}

void Renderer::ApplyEffect(Picture& picture) {
  const int64_t frame = picture.frame;
  host::Image& result = effect.Apply(picture.image, frame, job.input);
  if (frame == job.grabFrame && job.grab) job.grab(result);
  if (output->TakesAsStored(result)) {
    // The encoder reads the output image itself, and the effect writes its next frame into
    // another one.
    ComRef<host::Image> shown = ComRef<host::Image>::Share(&result);
    effect.ReplaceOutput(outputs.Take(result.Shape()));
    picture.converted = output->Lend(std::move(shown), picture.fields, outputs);
  } else {
    // The effect writes its next frame into the same output image: the picture is converted
    // before, while it is being encoded.
    picture.converted = output->Convert(result, picture.fields);
  }
  // Effects may resample their input in place (Multiple does): the pool replaces such an image.
  effect.ReleaseInput();
  inputs.Give(std::move(picture.image));
}

void Renderer::WriteFrame(Picture& picture) {
  output->Write(*picture.converted);
  picture.converted.reset();
}

void Renderer::Finish() {
  output->Finish();
}

void Renderer::ReportDamage() const {
  std::vector<int64_t> damaged = clip->DamagedFrames();
  if (decodedFrames) {
    const std::vector<int64_t> more = decodedFrames->Reader().DamagedFrames();
    damaged.insert(damaged.end(), more.begin(), more.end());
  }
  std::sort(damaged.begin(), damaged.end());
  damaged.erase(std::unique(damaged.begin(), damaged.end()), damaged.end());
  if (damaged.empty()) return;
  std::string list;
  for (size_t i = 0; i < damaged.size() && i < 10; ++i)
    list += (i == 0 ? "" : ", ") + std::to_string(damaged[i]);
  if (damaged.size() > 10) list += ", ...";
  const char* plural = damaged.size() == 1 ? "" : "s";
  std::fprintf(stderr,
               "lumov: %s: %zu damaged frame%s, decoded with the damage concealed (frame%s %s)\n",
               job.input.c_str(), damaged.size(), plural, plural, list.c_str());
}

}  // namespace lumov::tool
