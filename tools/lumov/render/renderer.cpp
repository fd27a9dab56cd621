#include "render/renderer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>

#include "ffmpeg/errors.h"
#include "input/decoded_frames.h"
#include "render/frame_plan.h"
#include "render/part_identity.h"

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

// What a part records of its render. The input is identified by its packets and tags when it is
// a file, which the join reads again for what the whole render writes beside the pictures; a
// stream's parts are told apart by the packets it begins with, in their seals.
PartIdentity IdentifyPart(const RenderJob& job, const Clip& clip, const FramePlan& plan,
                          const EffectDriver& effect) {
  PartIdentity part;
  std::error_code error;
  part.input = std::filesystem::absolute(job.input, error).string();
  if (error) part.input = job.input;
  if (!clip.Streamed()) part.inputContent = clip.ContentDigest();
  part.effect = effect.Name();
  part.playsBackwards = effect.Traits().playsBackwards;
  part.parameters = effect.ParameterValues();
  part.first = plan.first;
  part.rate = clip.FrameRate();
  part.audio = job.audio;
  part.autorotate = job.autorotate;
  part.fields = job.fields;
  part.depth = job.depth;
  part.encoder = EncoderSettings(job);
  part.begin = plan.begin;
  part.end = plan.end;
  part.count = plan.count;
  return part;
}

}  // namespace

std::unique_ptr<SideStreams> SideStreamsFor(const RenderJob& job, const Clip& clip, bool reversed,
                                            int64_t first, int64_t count) {
  const ClipFile* file = clip.File();
  if (file == nullptr) return nullptr;
  SideStreamsJob streams;
  streams.input = job.input;
  streams.output = job.output;
  streams.audio = job.audio;
  streams.reversed = reversed;
  streams.whole = count == clip.FrameCount();
  streams.videoStart = file->startTime;
  streams.videoTimeBase = file->timeBase;
  if (clip.Timed()) {
    streams.start = clip.FrameTime(first);
    streams.end = clip.FrameTime(first + count);
  } else {
    // Frames without times of their own are shown evenly at the clip's rate.
    const AVRational frame{clip.FrameRate().den, clip.FrameRate().num};
    streams.start = streams.videoStart + av_rescale_q(first, frame, streams.videoTimeBase);
    streams.end = streams.videoStart + av_rescale_q(first + count, frame, streams.videoTimeBase);
  }
  streams.spans = file->others;
  streams.videoStream = file->videoStream;
  streams.turned = file->turned;
  streams.keptMatrix = file->keptMatrix;
  return std::make_unique<SideStreams>(streams);
}

Renderer::Renderer(const RenderJob& job)
    : job(job), effect(job.module, job.parameters, job.logDirectory, job.quiet) {
  InputSettings inputSettings = job.inputSettings;
  inputSettings.autorotate = job.autorotate;
  inputSettings.digestContent = job.partCount > 0;
  // Every part of a stream reads it from its start to its own end, past the end of the first
  // part: one packet at least for each of the first part's frames.
  if (job.partCount > 0 && job.last) {
    const int64_t first = job.first.value_or(0);
    inputSettings.streamDigestPackets = first + (*job.last - first + 1) / job.partCount;
  }
  clip = OpenClip(job.input, ClipAccess::Sequential, inputSettings);
  if (const ClipFile* file = clip->File(); file != nullptr && !file->shortfall.empty())
    std::fprintf(stderr, "lumov: %s\n", file->shortfall.c_str());
  const FramePlan plan =
      PlanFrames({job.first, job.last, job.partIndex, job.partCount},
                 clip->Streamed() ? kUnknownFrameCount : clip->FrameCount(), job.input);
  first = plan.first;
  count = plan.count;
  begin = plan.begin;
  end = plan.end;
  rate = clip->FrameRate();
  // A stream is timed as it is read, a part of it from the render's first frame as the whole.
  timedAsRead = clip->Streamed() && clip->Timed();
  if (!clip->Streamed() && clip->Timed()) {
    std::vector<int64_t> shown(size_t(count) + 1);
    const int64_t start = clip->FrameTime(first);
    for (int64_t frame = 0; frame <= count; ++frame)
      shown[size_t(frame)] = clip->FrameTime(first + frame) - start;
    times = FrameTimes::Of(std::move(shown), clip->TimeBase(), rate);
    // Played backwards, each picture is shown for as long as it was, from the end on.
    if (effect.Traits().playsBackwards) times = times.Reversed();
  } else {
    times = FrameTimes::Even(rate, count);
  }
  OutputSettings outputSettings;
  outputSettings.width = clip->Width();
  outputSettings.height = clip->Height();
  outputSettings.rate = rate;
  outputSettings.timeBase = timedAsRead ? clip->TimeBase() : times.TimeBase();
  outputSettings.evenlyTimed = !timedAsRead && times.Even();
  // The parts of a stream in an output of one rate must come evenly (ReadFrame sees to it), one
  // frame to a picture.
  outputSettings.constantRate = outputSettings.evenlyTimed || (timedAsRead && job.partCount > 0)
                                    ? rate
                                    : clip->ConstantRate();
  if (!clip->Streamed()) outputSettings.endTime = times.At(count);
  outputSettings.fields = Decide(job.fields, clip->Fields());
  outputSettings.picture = clip->Picture();
  outputSettings.encoder = job.encoder;
  outputSettings.formatName = job.format;
  if (job.partCount > 0) {
    outputSettings.firstPicture = begin;
    const PartIdentity identity = IdentifyPart(job, *clip, plan, effect);
    outputSettings.partTags = PartTags(identity);
    outputSettings.y4mToken = Y4mPartToken(identity, job.partIndex, job.partCount);
    outputSettings.partPlace = PartPlace(identity);
    outputSettings.partStream = [read = clip.get()]() {
      return read->Streamed() ? read->ContentDigest() : std::string();
    };
    // Each part's pictures keep their times in the whole render, so that joined they are it. A
    // stream's part times its pictures as they come (in an output of one rate, its first takes
    // its own place).
    if (!timedAsRead) {
      outputSettings.firstTime = times.At(begin);
      outputSettings.endTime = times.At(end);
    }
  } else if (!clip->Streamed()) {
    sideStreams = SideStreamsFor(job, *clip, effect.Traits().playsBackwards, first, count);
    outputSettings.companion = sideStreams.get();
  }
  output = std::make_unique<VideoOutput>(job.output, outputSettings);
  if (job.partCount > 0 && output->SinglePicture())
    throw UsageError("--part: " + job.output + " is one picture, which cannot be split");
  if (job.partCount > 0 && output->HoldsOneRate() && !times.Even()) {
    throw UsageError("--part: " + job.output + " holds one frame rate, and the frames of " +
                     job.input +
                     " are not evenly timed, so that its parts would not line up: render the "
                     "parts into .mkv or .mp4 files");
  }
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
  deferInput = attached && effect.Traits().playsBackwards;
  if (attached && job.verbose && decodedFrames->Reader().File() != nullptr) {
    std::fprintf(stderr, "lumov: frame source keeps at most %zu decoded frames\n",
                 decodedFrames->Reader().CacheCapacity());
  }
}

bool Renderer::ReadFrame(int64_t frame, Picture& picture) {
  // A part of a stream reads the frames before its own as the whole render does, each timed
  // after the one before, from the render's first frame on.
  if (timedAsRead && frame == begin) {
    for (int64_t before = 0; before < begin && clip->Has(first + before); ++before) {
      if (before == 0) streamStart = clip->FrameTime(first);
    }
  }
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
  picture.time = times.At(frame);
  if (deferInput) {
    picture.image = inputs.Take(shape);
    if (!picture.image)
      throw Failure("out of memory for a picture of " + std::to_string(shape.width) + "x" +
                    std::to_string(shape.height));
    picture.image->Defer([this, frame](host::Image& image) { return SupplyInput(frame, image); });
    return true;
  }
  FieldOrder found;
  picture.image = clip->Lend(first + frame, shape, &found);
  if (!picture.image) {
    picture.image = inputs.Take(shape);
    if (!picture.image)
      throw Failure("out of memory for a picture of " + std::to_string(shape.width) + "x" +
                    std::to_string(shape.height));
    found = clip->Read(first + frame, *picture.image);
  }
  if (timedAsRead) {
    const int64_t time = clip->FrameTime(first + frame);
    if (frame == 0) streamStart = time;
    picture.time = time - streamStart;
    // A part's pictures in an output of one rate line up with the other parts' only when the
    // frames come evenly, as for a file.
    const AVRational unit{clip->TimeBase().num, clip->TimeBase().den};
    const int64_t even = av_rescale_q(frame, AVRational{rate.den, rate.num}, unit);
    if (job.partCount > 0 && output->HoldsOneRate() && std::llabs(picture.time - even) > 1) {
      char shown[96];
      std::snprintf(shown, sizeof shown, "frame %lld is shown at %.3f s, not %.3f s",
                    static_cast<long long>(first + frame), double(picture.time) * av_q2d(unit),
                    double(even) * av_q2d(unit));
      throw UsageError("--part: " + job.output + " holds one frame rate, and the frames of " +
                       job.input + " are not evenly timed (" + shown +
                       "), so that its parts would not line up: render the parts into .mkv or "
                       ".mp4 files");
    }
  }
  picture.fields = Decide(job.fields, found);
  picture.image->SetFieldMode(picture.fields.interlaced ? 1 : 0,
                              picture.fields.bottomFirst ? 1 : 0);
  return true;
}

// Reverse shows source frame N - 1 - e for output frame e and decodes it in any case: its field
// order is the output's. Frame e itself is decoded only when its picture is needed, which it is
// when the effect falls back to it because the frame it shows cannot be read.
FieldOrder Renderer::DeferredFields(int64_t frame) {
  if (job.fields != FieldsMode::Auto) return Decide(job.fields, {});
  try {
    return decodedFrames->FieldsOf(count - 1 - frame);
  } catch (const Failure&) {
    return decodedFrames->FieldsOf(frame);
  }
}

bool Renderer::SupplyInput(int64_t frame, host::Image& image) {
  return decodedFrames->Read(frame, image, supplyError);
}

void Renderer::ApplyEffect(Picture& picture) {
  const int64_t frame = picture.frame;
  if (deferInput) {
    picture.fields = DeferredFields(frame);
    picture.image->SetFieldMode(picture.fields.interlaced ? 1 : 0,
                                picture.fields.bottomFirst ? 1 : 0);
  }
  host::Image& result = effect.Apply(picture.image, frame, job.input);
  // The output goes to the writing thread with its pixels made: a copy of a deferred input left
  // pending would be made there, reading the frame source on the wrong thread.
  result.Realize();
  if (!supplyError.empty()) throw Failure(supplyError);
  if (frame == job.grabFrame && job.grab) job.grab(result);
  // The output image goes on to be converted and encoded on the writing thread, while the effect
  // writes its next frame into another one.
  picture.shown = ComRef<host::Image>::Share(&result);
  effect.ReplaceOutput(outputs.Take(result.Shape()));
  // Effects may resample their input in place (Multiple does): the pool replaces such an image.
  effect.ReleaseInput();
  inputs.Give(std::move(picture.image));
}

void Renderer::WriteFrame(Picture& picture) {
  if (output->TakesAsStored(*picture.shown)) {
    // The encoder reads the output image itself.
    output->Write(*output->Lend(std::move(picture.shown), picture.fields, outputs), picture.time);
  } else {
    output->Write(*output->Convert(*picture.shown, picture.fields), picture.time);
    outputs.Give(std::move(picture.shown));
  }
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
