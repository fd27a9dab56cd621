#include "effect/effect_driver.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "effect/plugins.h"
#include "ffmpeg/errors.h"

namespace lumov::tool {
namespace fs = std::filesystem;
namespace {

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

}  // namespace

EffectDriver::EffectDriver(const fs::path& module, const std::vector<std::string>& parameters,
                           const std::string& logDirectory, bool quiet) {
  if (!logDirectory.empty()) PrepareLog(logDirectory, module.stem().string(), quiet);
  WarnIfLogUnusable(module);
  std::string error;
  auto loaded = host::PluginModule::Load(module.string(), &error);
  if (!loaded) throw Failure("cannot load " + module.string() + ": " + error);
  instance = host::EffectInstance::Create(std::move(loaded), &error);
  if (!instance) throw Failure(error);
  name = EffectNameOf(instance->Registration().name);
  settings = ParseSettings(parameters, instance->Parameters(), name);
}

void EffectDriver::SetClipTiming(int64_t count, Rational rate) {
  if (count == kUnknownFrameCount)
    instance->Parameters().SetClipTimingUnknown();
  else
    instance->Parameters().SetClipTiming(host::ClipTimingFor(count, rate.num, rate.den));
}

bool EffectDriver::AttachFrames(const std::function<std::shared_ptr<host::FrameStore>()>& frames) {
  int32_t answer = kResultOk;
  const ComRef<IFrameAccess> access = QueryAs<IFrameAccess>(instance->Effect(), &answer);
  if (answer != kResultOk || !access) return false;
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
  instance->Input().Set({});
}

}  // namespace lumov::tool
