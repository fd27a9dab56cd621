#include "render/render.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include "effect/parameter_values.h"
#include "effect/plugins.h"
#include "effect_instance.h"
#include "ffmpeg/errors.h"
#include "ffmpeg/interrupt.h"
#include "frame_source.h"
#include "input/clip.h"
#include "input/decoded_frames.h"
#include "output/image_pool.h"
#include "output/video_output.h"
#include "render/frame_plan.h"
#include "render/frame_queue.h"
#include "render/heap.h"
#include "render/progress.h"
#include "streams/side_streams.h"

namespace lumov::tool {
namespace fs = std::filesystem;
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

std::string CodeText(int32_t code) {
  char text[48];
  std::snprintf(text, sizeof text, "%d (0x%X)", code, unsigned(code));
  return text;
}

// The plug-in reads LUMOV_LOG_DIR when it is loaded and logs only when its marker file exists.
void PrepareLog(const fs::path& directory, const std::string& moduleName, bool quiet) {
  std::error_code error;
  fs::create_directories(directory, error);
  const fs::path absolute = fs::absolute(directory, error);
  if (error)
    throw Failure("cannot use log directory " + directory.string() + ": " + error.message());
  const fs::path marker = absolute / (moduleName + ".sem");
  std::ofstream(marker, std::ios::app);
  if (!fs::exists(marker)) throw Failure("cannot create " + marker.string());
  ::setenv("LUMOV_LOG_DIR", absolute.c_str(), 1);
  if (!quiet)
    std::fprintf(stderr, "lumov: plug-in log: %s\n", (absolute / (moduleName + ".LOG")).c_str());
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
  // Declared before the effect so that it outlives the effect that borrows it.
  ComRef<host::ClipFrameSource> frameSource;
  // The frame source's frames, read by the render for what it reports.
  std::shared_ptr<const DecodedFrames> decodedFrames;
  std::unique_ptr<host::EffectInstance> instance;
  std::string effectName;
  std::vector<ParameterSetting> settings;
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

Renderer::Renderer(const RenderJob& job) : job(job) {
  if (!job.logDirectory.empty())
    PrepareLog(job.logDirectory, job.module.stem().string(), job.quiet);
  WarnIfLogUnusable(job.module);
  std::string error;
  auto module = host::PluginModule::Load(job.module.string(), &error);
  if (!module) throw Failure("cannot load " + job.module.string() + ": " + error);
  instance = host::EffectInstance::Create(std::move(module), &error);
  if (!instance) throw Failure(error);
  effectName = EffectNameOf(instance->Registration().name);
  settings = ParseSettings(job.parameters, instance->Parameters(), effectName);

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
    sideStreams = SideStreamsFor(job, *clip, effectName == "Reverse", first, count);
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
  if (count == kUnknownFrameCount)
    instance->Parameters().SetClipTimingUnknown();
  else
    instance->Parameters().SetClipTiming(host::ClipTimingFor(count, rate.num, rate.den));

  shape.width = uint32_t(clip->Width());
  shape.height = uint32_t(clip->Height());
  shape.bitDepth = uint32_t(job.depth);
}

void Renderer::AttachFrameSource() {
  int32_t answer = kResultOk;
  const ComRef<IFrameAccess> access = QueryAs<IFrameAccess>(instance->Effect(), &answer);
  if (answer != kResultOk || !access) return;
  if (clip->Streamed()) {
    throw Failure(effectName + " needs a seekable input: " + job.input +
                  " is a pipe or stream, whose frames come once and in order (save it to a file "
                  "first)");
  }
  auto frames = std::make_shared<DecodedFrames>(clip->Reopen(ClipAccess::Random), first, count);
  decodedFrames = frames;
  frameSource = host::New<host::ClipFrameSource>(std::move(frames), instance->Position());
  frameSource->ProvideFramesTo(instance->Images());
  int32_t a = 0;
  int32_t b = 0;
  access->AttachFrameSource(&a, &b, frameSource.get());
  if (job.verbose && decodedFrames->Reader().File() != nullptr) {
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
  instance->Input().Set(picture.image);
  instance->Position().Set(int32_t(frame));
  ApplySettings(settings, frame);

  const std::string where = effectName + ": frame " + std::to_string(frame);
  if (const int32_t code = instance->Begin(); code != kResultOk)
    throw Failure(where + ": ProcessBegin failed with code " + CodeText(code));
  if (const int32_t code = instance->Process(); code != kResultOk)
    throw Failure(where + ": Process failed with code " + CodeText(code));
  if (const int32_t code = instance->End(); code != kResultOk)
    throw Failure(where + ": ProcessEnd failed with code " + CodeText(code));
  // Asked for at any step of the frame, the length made its picture wrong.
  if (instance->Parameters().UnknownTimingAsked()) {
    throw Failure(effectName + " needs the clip's length, which " + job.input +
                  " does not give before its end (a pipe or stream): give --frames FIRST:LAST");
  }
  if (frameSource && !frameSource->Error().empty())
    throw Failure(where + ": " + frameSource->Error());
  host::Image* result = instance->Output().Get();
  if (result == nullptr) throw Failure(where + ": the effect left no output picture");
  if (frame == job.grabFrame && job.grab) job.grab(*result);
  if (output->TakesAsStored(*result)) {
    // The encoder reads the output image itself, and the effect writes its next frame into
    // another one.
    ComRef<host::Image> shown = ComRef<host::Image>::Share(result);
    instance->Output().Set(outputs.Take(result->Shape()));
    picture.converted = output->Lend(std::move(shown), picture.fields, outputs);
  } else {
    // The effect writes its next frame into the same output image: the picture is converted
    // before, while it is being encoded.
    picture.converted = output->Convert(*result, picture.fields);
  }
  // Effects may resample their input in place (Multiple does): the pool replaces such an image.
  instance->Input().Set({});
  inputs.Give(std::move(picture.image));
}

void Renderer::WriteFrame(Picture& picture) {
  output->Write(*picture.converted);
  picture.converted.reset();
}

// The stages of a render at work at once, each on a thread of its own and a few frames apart: the
// reading on the calling thread, where a signal interrupts a read that waits, the effect and the
// writing on two more. A failure stops them all; the one of the first frame that failed is
// rethrown on the calling thread.
class Pipeline {
 public:
  explicit Pipeline(Renderer& renderer) : renderer(renderer) {}
  // Stops the stages and waits for them.
  ~Pipeline() {
    Stop();
    Join();
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Renders frames until `total` are written, or a stream of unknown length (`total`
  // kUnknownFrameCount) ends; the frames written. Throws Failure.
  int64_t Run(int64_t total, Progress& progress, const std::string& outputName);

 private:
  // Frames between two stages: enough to even out frames that take longer than others.
  static constexpr size_t kQueuedFrames = 2;

  void ApplyAll();
  void WriteAll();
  void Fail(std::exception_ptr failure);
  void Stop() {
    read.Cancel();
    applied.Cancel();
  }
  void Join() {
    if (effectThread.joinable()) effectThread.join();
    if (writerThread.joinable()) writerThread.join();
  }

  Renderer& renderer;
  FrameQueue<Picture> read{kQueuedFrames};
  FrameQueue<Picture> applied{kQueuedFrames};
  std::atomic<int64_t> written{0};
  std::mutex failureMutex;
  std::exception_ptr failure;
  std::thread effectThread;
  std::thread writerThread;
};

int64_t Pipeline::Run(int64_t total, Progress& progress, const std::string& outputName) {
  effectThread = std::thread([this] { ApplyAll(); });
  writerThread = std::thread([this] { WriteAll(); });
  std::exception_ptr readFailure;
  try {
    for (int64_t frames = 0; frames != total && !Interrupted(); ++frames) {
      Picture picture;
      if (!renderer.ReadFrame(renderer.Begin() + frames, picture) || !read.Push(std::move(picture)))
        break;
      progress.Update(written);
    }
  } catch (...) {
    readFailure = std::current_exception();
    Picture failed;
    failed.failure = readFailure;
    read.Push(std::move(failed));
  }
  read.Close();
  Join();
  if (failure) std::rethrow_exception(failure);
  // A read that a signal interrupted says so itself; the other stages stopped before its turn.
  if (readFailure) std::rethrow_exception(readFailure);
  if (Interrupted()) {
    throw Failure("interrupted at frame " + std::to_string(written) +
                  (total != kUnknownFrameCount ? " of " + std::to_string(total) : std::string()) +
                  "; " + outputName + " not written");
  }
  return written;
}

void Pipeline::ApplyAll() {
  Picture picture;
  try {
    while (read.Pop(picture) && !Interrupted()) {
      if (!picture.failure) renderer.ApplyEffect(picture);
      if (!applied.Push(std::move(picture))) break;
    }
  } catch (...) {
    picture = Picture{};
    picture.failure = std::current_exception();
    applied.Push(std::move(picture));
  }
  // Nothing more is read once the effect stopped early.
  read.Cancel();
  applied.Close();
}

void Pipeline::WriteAll() {
  Picture picture;
  try {
    while (applied.Pop(picture) && !Interrupted()) {
      if (picture.failure) return Fail(picture.failure);
      renderer.WriteFrame(picture);
      ++written;
    }
  } catch (...) {
    return Fail(std::current_exception());
  }
  // At the end there is nothing left to stop; when interrupted, the reading stops too.
  Stop();
}

void Pipeline::Fail(std::exception_ptr stop) {
  {
    std::lock_guard lock(failureMutex);
    if (!failure) failure = std::move(stop);
  }
  Stop();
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

}  // namespace

void Render(const RenderJob& job) {
  KeepFreedFramesInTheHeap();
  Renderer renderer(job);
  renderer.AttachFrameSource();
  const bool counted = renderer.End() != kUnknownFrameCount;
  if (job.verbose) {
    const std::string frameCount = counted ? std::to_string(renderer.Count()) : "all the";
    std::fprintf(stderr, "lumov: %s, %dx%d, %s frames at %d/%d fps -> %s (%s)\n",
                 job.module.string().c_str(), renderer.Width(), renderer.Height(),
                 frameCount.c_str(), renderer.Rate().num, renderer.Rate().den, job.output.c_str(),
                 renderer.Description().c_str());
  }
  const int64_t total = counted ? renderer.End() - renderer.Begin() : kUnknownFrameCount;
  const auto started = std::chrono::steady_clock::now();
  Progress progress(total, !job.quiet);
  const int64_t frames = Pipeline(renderer).Run(total, progress, job.output);
  if (Interrupted()) throw Failure("interrupted; " + job.output + " not written");
  renderer.Finish();
  progress.Clear();
  renderer.ReportDamage();
  if (!job.quiet) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "lumov: wrote %s (%lld frame%s, %dx%d, %.1f s)\n", job.output.c_str(),
                 static_cast<long long>(frames), frames == 1 ? "" : "s", renderer.Width(),
                 renderer.Height(), seconds);
  }
}

}  // namespace lumov::tool
