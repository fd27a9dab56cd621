/*
 * Drives one effect plug-in through a render. The constructor prepares the plug-in's log directory
 * when one is given, loads the module, creates the effect instance and checks the -p values
 * against the effect's parameters. For each frame, Apply sets the input, the frame position and
 * the key-framed settings, then runs Begin, Process and End. It turns a nonzero code, a question
 * about an unknown clip length or a frame-source error into a Failure. The picture it returns
 * belongs to the effect, which writes its next output there unless ReplaceOutput gives it another
 * image.
 */
#include "effect/effect_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "effect/plugins.h"
#include "ffmpeg/errors.h"

namespace lumov::tool {
namespace fs = std::filesystem;
namespace {

// Gives the code both as signed decimal and as the hex of its bits, so -1 becomes "-1
// (0xFFFFFFFF)"; 48 bytes holds the longest of both forms.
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
  // Whatever is in the marker's place is only looked at: a FIFO would hang an opening, and a
  // link that leads nowhere would have its target created, anywhere.
  const fs::path marker = absolute / (moduleName + ".sem");
  struct stat found {};
  bool logs = true;
  // lstat does not follow links, so a dangling link is seen here rather than reported as missing.
  // A file is created only when nothing is there, and EEXIST means something appeared in between,
  // which is accepted.
  if (::lstat(marker.c_str(), &found) != 0) {
    const int descriptor =
        ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (descriptor < 0 && errno != EEXIST)
      throw Failure("cannot create " + marker.string() + ": " + std::strerror(errno));
    if (descriptor >= 0) ::close(descriptor);
  } else if (S_ISLNK(found.st_mode) && ::stat(marker.c_str(), &found) != 0) {
    std::fprintf(stderr,
                 "lumov: %s is a symbolic link that leads nowhere, which lumov does not follow; "
                 "the plug-in does not log (remove the link to let lumov create the marker)\n",
                 marker.c_str());
    logs = false;
  }
  ::setenv("LUMOV_LOG_DIR", absolute.c_str(), 1);
  if (!quiet && logs)
    std::fprintf(stderr, "lumov: plug-in log: %s\n", (absolute / (moduleName + ".LOG")).c_str());
}

}  // namespace

EffectDriver::EffectDriver(const fs::path& module, const std::vector<std::string>& parameters,
                           const std::string& logDirectory, bool quiet) {
  // PrepareLog must run before Load, because the plug-in reads LUMOV_LOG_DIR when it is loaded.
  if (!logDirectory.empty()) PrepareLog(logDirectory, module.stem().string(), quiet);
  WarnIfLogUnusable(module);
  std::string error;
  auto loaded = host::PluginModule::Load(module.string(), &error);
  if (!loaded) throw Failure("cannot load " + module.string() + ": " + error);
  instance = host::EffectInstance::Create(std::move(loaded), &error);
  if (!instance) throw Failure(error);
  name = EffectNameOf(instance->Registration().name);
  traits = host::TraitsOf(instance->Registration());
  settings = ParseSettings(parameters, instance->Parameters(), name);
}

// Each parameter starts from its default, and a setting for it replaces that value. A single key
// gives just the value, while several keys give "2@0,5@30". If two settings name the same
// parameter, the later one wins, because the value is cleared for each.
std::string EffectDriver::ParameterValues() const {
  std::string text;
  for (const auto& parameter : instance->Parameters().Parameters()) {
    std::string value = FormatValue(*parameter, parameter->DefaultValue());
    for (const ParameterSetting& setting : settings) {
      if (setting.parameter != parameter.get()) continue;
      value.clear();
      for (const Keyframe& key : setting.keys) {
        if (!value.empty()) value += ',';
        value += FormatValue(*parameter, key.value);
        if (setting.keys.size() > 1) {
          value += '@';
          value += std::to_string(key.frame);
        }
      }
    }
    text += (text.empty() ? "" : "; ") + host::ToUtf8(parameter->Name()) + "=" + value;
  }
  return text;
}

// A known length is passed as a count at rate num/den, for example 250 frames at 25/1.
void EffectDriver::SetClipTiming(int64_t count, Rational rate) {
  if (count == kUnknownFrameCount)
    instance->Parameters().SetClipTimingUnknown();
  else
    instance->Parameters().SetClipTiming(host::ClipTimingFor(count, rate.num, rate.den));
}

// frames() is called only after the effect answers the query for IFrameAccess, so the store is
// built only for effects that read other frames.
bool EffectDriver::AttachFrames(const std::function<std::shared_ptr<host::FrameStore>()>& frames) {
  int32_t answer = kResultOk;
  const ComRef<IFrameAccess> access = QueryAs<IFrameAccess>(instance->Effect(), &answer);
  if (answer != kResultOk || !access) return false;
  // The source shares the instance's Position, so it follows the frame that Apply sets.
  frameSource = host::New<host::ClipFrameSource>(frames(), instance->Position());
  frameSource->ProvideFramesTo(instance->Images());
  int32_t a = 0;
  int32_t b = 0;
  access->AttachFrameSource(&a, &b, frameSource.get());
  return true;
}

host::Image& EffectDriver::Apply(const ComRef<host::Image>& input, int64_t frame,
                                 const std::string& inputName) {
  instance->Input().Set(input);
  instance->Position().Set(int32_t(frame));
  // Key frames are applied before Begin on every frame, so each frame sees the values at that
  // frame.
  ApplySettings(settings, frame);

  const std::string where = name + ": frame " + std::to_string(frame);
  if (const int32_t code = instance->Begin(); code != kResultOk)
    throw Failure(where + ": ProcessBegin failed with code " + CodeText(code));
  if (const int32_t code = instance->Process(); code != kResultOk)
    throw Failure(where + ": Process failed with code " + CodeText(code));
  if (const int32_t code = instance->End(); code != kResultOk)
    throw Failure(where + ": ProcessEnd failed with code " + CodeText(code));
  // Asked for at any step of the frame, the length made its picture wrong.
  if (instance->Parameters().UnknownTimingAsked()) {
    throw Failure(name + " needs the clip's length, which " + inputName +
                  " does not give before its end (a pipe or stream): give --frames FIRST:LAST");
  }
  // The frame source keeps its error instead of failing inside the plug-in's call, and the error
  // is reported here after the frame.
  if (frameSource && !frameSource->Error().empty())
    throw Failure(where + ": " + frameSource->Error());
  host::Image* result = instance->Output().Get();
  if (result == nullptr) throw Failure(where + ": the effect left no output picture");
  return *result;
}

void EffectDriver::ReplaceOutput(ComRef<host::Image> image) {
  instance->Output().Set(std::move(image));
}

void EffectDriver::ReleaseInput() {
  // An empty reference releases the effect's hold on the input picture.
  instance->Input().Set({});
}

}  // namespace lumov::tool
