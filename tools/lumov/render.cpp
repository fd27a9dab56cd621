#include "render.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "clip.h"
#include "decoded_frames.h"
#include "effect_instance.h"
#include "errors.h"
#include "frame_source.h"
#include "parameter_values.h"
#include "plugins.h"
#include "side_streams.h"
#include "video_input.h"
#include "video_output.h"

namespace lumov::tool {
namespace fs = std::filesystem;
namespace {

volatile std::sig_atomic_t interruptRequested = 0;

// FFmpeg allocates and frees buffers of whole frames for every frame it reads (the demuxer's
// packets) and some encoders for every frame they write. By default the C library hands blocks
// of that size back to the kernel when they are freed, and the kernel has to clear fresh pages
// for the next frame: kept in the heap instead, they are reused.
constexpr int kLargestHeapBlock = 32 << 20;  // the most the C library takes
constexpr int kHeapKeptFree = 512 << 20;

void KeepFreedFramesInTheHeap() {
  mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  mallopt(M_TRIM_THRESHOLD, kHeapKeptFree);
}

void OnInterrupt(int) {
  interruptRequested = 1;
}

// "frames done of total, frames per second, time left" on one line of a terminal; the frames done
// and the rate alone when the total is unknown.
class Progress {
 public:
  Progress(int64_t total, bool enabled)
      : total(total), enabled(enabled && ::isatty(STDERR_FILENO) == 1) {}
  ~Progress() { Clear(); }

  void Clear() {
    if (shown) std::fprintf(stderr, "\r%*s\r", int(width), "");
    shown = false;
  }

  void Update(int64_t done) {
    if (!enabled) return;
    const auto now = Clock::now();
    if (done != total && now - lastShown < std::chrono::milliseconds(250)) return;
    lastShown = now;
    const double seconds = std::chrono::duration<double>(now - start).count();
    const double rate = seconds > 0.0 ? double(done) / seconds : 0.0;
    const auto left = rate > 0.0 ? int64_t(double(total - done) / rate + 0.5) : int64_t(0);
    char line[128];
    if (total == kUnknownFrameCount) {
      width = size_t(std::snprintf(line, sizeof line, "frame %lld  %.1f fps  ",
                                   static_cast<long long>(done), rate));
    } else {
      width = size_t(
          std::snprintf(line, sizeof line, "frame %lld of %lld  %.1f fps  %lld:%02lld left  ",
                        static_cast<long long>(done), static_cast<long long>(total), rate,
                        static_cast<long long>(left / 60), static_cast<long long>(left % 60)));
    }
    std::fprintf(stderr, "\r%s", line);
    std::fflush(stderr);
    shown = true;
  }

 private:
  using Clock = std::chrono::steady_clock;
  int64_t total;
  bool enabled;
  bool shown = false;
  size_t width = 0;
  Clock::time_point start = Clock::now();
  Clock::time_point lastShown{};
};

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

// One render, from opening the module, the input and the output to the last frame written.
class Renderer {
 public:
  // Loads the effect, checks the parameters and the frame range, and creates the output.
  explicit Renderer(const RenderJob& job);

  // Gives the effect the clip's frames when it asks for other frames than the current one.
  void AttachFrameSource();
  // Reads frame `frame` of the render, passes it through the effect and writes the result; false
  // when a stream of unknown length has ended before it.
  bool RenderFrame(int64_t frame);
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
  std::unique_ptr<VideoOutput> output;
  host::ImageShape shape;
  ComRef<host::Image> input;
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
  first = job.first.value_or(0);
  if (clip->Streamed()) {
    // A stream's length is what --frames says, else known at its end.
    count = kUnknownFrameCount;
    if (job.last) {
      if (first > *job.last)
        throw UsageError("--frames " + std::to_string(first) + ":" + std::to_string(*job.last) +
                         ": FIRST comes after LAST");
      count = *job.last - first + 1;
    }
  } else {
    const int64_t total = clip->FrameCount();
    const int64_t last = job.last.value_or(total - 1);
    if (first < 0 || first > last || last >= total) {
      throw UsageError("--frames " + std::to_string(first) + ":" + std::to_string(last) + ": " +
                       job.input + " has " + std::to_string(total) + " frames (0 to " +
                       std::to_string(total - 1) + ")");
    }
    count = last - first + 1;
  }
  if (count > INT32_MAX) throw UsageError("--frames: at most 2147483647 frames at a time");
  rate = clip->FrameRate();
  end = count;
  OutputSettings outputSettings;
  outputSettings.width = clip->Width();
  outputSettings.height = clip->Height();
  outputSettings.rate = rate;
  outputSettings.fields = Decide(job.fields, clip->Fields());
  outputSettings.encoder = job.encoder;
  outputSettings.formatName = job.format;
  if (job.partCount > 0) {
    if (count == kUnknownFrameCount) {
      throw UsageError("--part: " + job.input +
                       " is a stream, whose length is known only at its end: give --frames "
                       "FIRST:LAST");
    }
    begin = (job.partIndex - 1) * count / job.partCount;
    end = job.partIndex * count / job.partCount;
    const std::string part = std::to_string(job.partIndex) + "/" + std::to_string(job.partCount);
    if (begin == end) {
      throw UsageError("--part " + part + ": " + std::to_string(count) + " frames make at most " +
                       std::to_string(count) + " parts");
    }
    outputSettings.firstPicture = begin;
    outputSettings.partRange =
        std::to_string(begin) + "-" + std::to_string(end) + "/" + std::to_string(count);
  } else if (!clip->Streamed()) {
    sideStreams = SideStreamsFor(job, *clip, effectName == "Reverse", first, count);
    outputSettings.companion = sideStreams.get();
  }
  output = std::make_unique<VideoOutput>(job.output, outputSettings);
  if (job.partCount > 0 && output->SinglePicture())
    throw UsageError("--part: " + job.output + " is one picture, which cannot be split");
  if (!job.quiet) {
    // The other streams would need a second reading of the input.
    const auto* video = dynamic_cast<const VideoInput*>(clip.get());
    if (video && video->Streamed() && video->StreamCount() > 1 && job.audio != AudioMode::None) {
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
  const Clip& reader = frames->Reader();
  frameSource = host::New<host::ClipFrameSource>(std::move(frames), instance->Position());
  frameSource->ProvideFramesTo(instance->Images());
  int32_t a = 0;
  int32_t b = 0;
  access->AttachFrameSource(&a, &b, frameSource.get());
  if (job.verbose) {
    if (const auto* video = dynamic_cast<const VideoInput*>(&reader))
      std::fprintf(stderr, "lumov: frame source keeps at most %zu decoded frames\n",
                   video->CacheCapacity());
  }
}

bool Renderer::RenderFrame(int64_t frame) {
  if (clip->Streamed() && !clip->Has(first + frame)) {
    if (count == kUnknownFrameCount) {
      if (frame == 0) throw Failure(job.input + ": the video has no frames");
      return false;
    }
    throw Failure(job.input + ": the stream ended after " + std::to_string(first + frame) +
                  " frames, before frame " + std::to_string(first + count - 1) + " of --frames");
  }
  // Effects may resample their input in place (Multiple does): such an image is replaced.
  if (!input || input->Width() != shape.width || input->Height() != shape.height ||
      input->Shape().bitDepth != shape.bitDepth) {
    input = host::Image::Create(shape);
    if (!input)
      throw Failure("out of memory for a picture of " + std::to_string(shape.width) + "x" +
                    std::to_string(shape.height));
  }
  const FieldOrder fields = Decide(job.fields, clip->Read(first + frame, *input));
  input->SetFieldMode(fields.interlaced ? 1 : 0, fields.bottomFirst ? 1 : 0);
  instance->Input().Set(input);
  instance->Position().Set(int32_t(frame));
  ApplySettings(settings, frame);

  const std::string where = effectName + ": frame " + std::to_string(frame);
  if (const int32_t code = instance->Begin(); code != kResultOk)
    throw Failure(where + ": ProcessBegin failed with code " + CodeText(code));
  if (instance->Parameters().UnknownTimingAsked()) {
    throw Failure(effectName + " needs the clip's length, which " + job.input +
                  " does not give before its end (a pipe or stream): give --frames FIRST:LAST");
  }
  if (const int32_t code = instance->Process(); code != kResultOk)
    throw Failure(where + ": Process failed with code " + CodeText(code));
  if (const int32_t code = instance->End(); code != kResultOk)
    throw Failure(where + ": ProcessEnd failed with code " + CodeText(code));
  if (frameSource && !frameSource->Error().empty())
    throw Failure(where + ": " + frameSource->Error());
  host::Image* result = instance->Output().Get();
  if (result == nullptr) throw Failure(where + ": the effect left no output picture");
  if (frame == job.grabFrame && job.grab) job.grab(*result);
  output->Write(*result, fields);
  return true;
}

void Renderer::Finish() {
  output->Finish();
}

void Renderer::ReportDamage() const {
  std::vector<int64_t> damaged = clip->DamagedFrames();
  if (frameSource) {
    if (const auto* frames = dynamic_cast<const DecodedFrames*>(&frameSource->Store())) {
      const std::vector<int64_t> more = frames->Reader().DamagedFrames();
      damaged.insert(damaged.end(), more.begin(), more.end());
    }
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

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Without SA_RESTART a read that waits on a stalled pipe returns, and FFmpeg then asks its
  // interrupt callback whether to go on.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool Interrupted() {
  return interruptRequested != 0;
}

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
  int64_t frames = 0;
  while (frames != total) {
    if (Interrupted()) {
      throw Failure("interrupted at frame " + std::to_string(frames) +
                    (counted ? " of " + std::to_string(total) : std::string()) + "; " + job.output +
                    " not written");
    }
    if (!renderer.RenderFrame(renderer.Begin() + frames)) break;
    ++frames;
    progress.Update(frames);
  }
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
