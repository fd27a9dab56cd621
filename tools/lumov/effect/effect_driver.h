// One effect driven the way a host drives it: the module loaded and registered, the effect
// created, referenced, initialized and given its parameters, a frame source attached where the
// effect asks for one, and every frame passed through ProcessBegin, Process and ProcessEnd.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "effect/parameter_values.h"
#include "effect_instance.h"
#include "effect_traits.h"
#include "ffmpeg/video_format.h"
#include "frame_source.h"

namespace lumov::tool {

class EffectDriver {
 public:
  // Loads `module` and checks the -p values (NAME=VALUE) against its parameters; the module
  // logs into `logDirectory` when one is given. Throws UsageError or Failure.
  EffectDriver(const std::filesystem::path& module, const std::vector<std::string>& parameters,
               const std::string& logDirectory, bool quiet);

  // The effect's name as the user gives it (the display name's first word).
  const std::string& Name() const { return name; }
  // What the render does differently for this effect.
  const host::EffectTraits& Traits() const { return traits; }
  // Every parameter's value as the effect is given it, key frames too, defaults included:
  // "Label=VALUE; Label=VALUE@FRAME,VALUE@FRAME; ...", in the order the effect declares them.
  std::string ParameterValues() const;
  // The clip's length as the effect is told it: `count` frames at `rate`, or unknown
  // (kUnknownFrameCount) for a stream read to its end.
  void SetClipTiming(int64_t count, Rational rate);
  // When the effect reads other frames than the current one, gives it a frame source over the
  // frames `frames` makes (which may throw); false when it reads none.
  bool AttachFrames(const std::function<std::shared_ptr<host::FrameStore>()>& frames);
  // Frame `frame` of the clip through the effect: its output picture, which the effect writes
  // again for the next frame unless ReplaceOutput gives it another. `inputName` names the input in
  // messages. Throws Failure.
  host::Image& Apply(const ComRef<host::Image>& input, int64_t frame, const std::string& inputName);
  // The image the effect writes its next output into.
  void ReplaceOutput(ComRef<host::Image> image);
  // Takes the input picture back from the effect.
  void ReleaseInput();

 private:
  // Declared before the effect so that it outlives the effect that borrows it.
  ComRef<host::ClipFrameSource> frameSource;
  std::unique_ptr<host::EffectInstance> instance;
  std::string name;
  host::EffectTraits traits;
  std::vector<ParameterSetting> settings;
};

}  // namespace lumov::tool
