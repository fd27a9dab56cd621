// What the Windows modules must render byte for byte as the Linux modules do: every effect with a
// few settings over a few frames of a generated clip, rendered through the host library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "effect_instance.h"
#include "frame_source.h"
#include "image.h"

namespace lumov::test {

struct Setting {
  int32_t index;
  double value;
};

struct RenderCase {
  const char* name;  // names the file of its expected output
  const char* module;
  host::ImageShape shape;
  int32_t frames;  // the clip's length; every frame of it is rendered
  std::vector<Setting> settings;
};

const std::vector<RenderCase>& RenderCases();

// One effect object of a case's module with the case's settings and clip, driven as a host drives
// it; Reverse reads the clip through an attached frame source.
class CaseRenderer {
 public:
  // Null, with the reason in `error`, when the module cannot be loaded or makes no effect.
  static std::unique_ptr<CaseRenderer> Create(const RenderCase& renderCase,
                                              const std::string& pluginDir, std::string& error);

  // ProcessBegin, Process and ProcessEnd of frame `frame`; false, with the reason in `error`,
  // when one of them fails.
  bool RenderFrame(int32_t frame, std::string& error);
  // The output picture, row after row from the top without padding.
  std::vector<uint8_t> OutputPicture() const;

  host::EffectInstance& Instance() const { return *instance; }
  host::ClipFrameSource& Source() const { return *source; }
  const host::ClipFrameSource::Clip& Clip() const { return clip; }

 private:
  CaseRenderer() = default;

  std::unique_ptr<host::EffectInstance> instance;
  host::ClipFrameSource::Clip clip;
  ComRef<host::ClipFrameSource> source;
};

// The output pictures of every frame of the case, one after the other; empty, with the reason in
// `error`, when the module cannot be loaded or refuses a frame.
std::vector<uint8_t> Render(const RenderCase& renderCase, const std::string& pluginDir,
                            std::string& error);

}  // namespace lumov::test
