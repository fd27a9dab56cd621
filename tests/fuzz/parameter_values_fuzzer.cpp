// The -p values of every effect: NAME=VALUE and key frames VALUE@FRAME,... as a user may type
// them. A value is either accepted or refused with a UsageError; accepted settings give a value
// at every frame.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "effect/parameter_values.h"
#include "effect_instance.h"
#include "ffmpeg/errors.h"
#include "plugin_module.h"

namespace lumov::fuzz {
namespace {

constexpr const char* kModuleNames[] = {"LumovMirror", "LumovMultiple", "LumovHotspot",
                                        "LumovHotspotMove", "LumovReverse"};

// Loaded on first use and shared by every input; any module or effect that cannot be made aborts
// with its message.
const std::vector<std::unique_ptr<host::EffectInstance>>& Effects() {
  static const auto effects = [] {
    std::vector<std::unique_ptr<host::EffectInstance>> made;
    for (const char* name : kModuleNames) {
      std::string error;
      auto module =
          host::PluginModule::Load(std::string(LUMOV_PLUGIN_DIR) + "/" + name + ".fex", &error);
      auto effect = module ? host::EffectInstance::Create(std::move(module), &error) : nullptr;
      if (!effect) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::abort();
      }
      made.push_back(std::move(effect));
    }
    return made;
  }();
  return effects;
}

}  // namespace
}  // namespace lumov::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace lumov;
  FuzzedDataProvider data(bytes, size);
  const auto& effects = fuzz::Effects();
  host::EffectInstance& effect =
      *effects[data.ConsumeIntegralInRange<size_t>(0, effects.size() - 1)];
  std::vector<std::string> arguments;
  // Up to four arguments of up to 200 characters each.
  const int count = data.ConsumeIntegralInRange<int>(0, 4);
  for (int i = 0; i < count; ++i) arguments.push_back(data.ConsumeRandomLengthString(200));
  // Two arbitrary frames next to 0, 1 and both 64-bit extremes.
  const int64_t frames[] = {
      data.ConsumeIntegral<int64_t>(), data.ConsumeIntegral<int64_t>(), 0, 1, INT64_MAX, INT64_MIN};
  // Only UsageError is caught; any other exception escapes, and the fuzzer reports it.
  try {
    const auto settings = tool::ParseSettings(arguments, effect.Parameters(), "Effect");
    for (int64_t frame : frames) {
      for (const auto& setting : settings) tool::ValueAt(setting, frame);
      tool::ApplySettings(settings, frame);
    }
  } catch (const tool::UsageError&) {
  }
  // The effects are shared across inputs, so every parameter goes back to its default before the
  // next input.
  for (const auto& parameter : effect.Parameters().Parameters())
    parameter->SetValue(parameter->DefaultValue());
  return 0;
}
