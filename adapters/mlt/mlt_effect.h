// What the MLT services share: the effects they offer, the property names of the effects'
// parameters, and one hosted effect fed with MLT's RGBA pictures.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hosted_effect.h"
#include "parameter_text.h"

namespace lumov::mlt {

struct Service {
  const char* name;        // the MLT service
  const char* moduleFile;  // the effect's module, found as the host finds it
  const char* metadataFile;
};

inline constexpr Service kFilters[] = {
    {"lumov.mirror", "LumovMirror.fex", "filter_lumov.mirror.yml"},
    {"lumov.multiple", "LumovMultiple.fex", "filter_lumov.multiple.yml"},
    {"lumov.hotspot", "LumovHotspot.fex", "filter_lumov.hotspot.yml"},
    {"lumov.hotspotmove", "LumovHotspotMove.fex", "filter_lumov.hotspotmove.yml"},
};
inline constexpr Service kReverseLink = {"lumov.reverse", "LumovReverse.fex",
                                         "link_lumov.reverse.yml"};
inline constexpr Service kReverseProducer = {"lumov.reverse", "LumovReverse.fex",
                                             "producer_lumov.reverse.yml"};

// The folder of the MLT module's file, symbolic links resolved.
std::string OwnFolder();
bool IsFile(const std::string& path);

// A parameter's MLT property: its property name ("Inside: Black/White" is inside_black_white).
using host::PropertyName;

using host::Fields;

// One hosted effect and its parameters' MLT properties. An Effect is used by one thread at a time.
class Effect {
 public:
  struct Param {
    host::Parameter* parameter;
    std::string property;
    std::vector<std::string> choices;  // the labels of a choice's values
  };

  // Finds the module in LUMOV_PLUGIN_PATH, else beside the MLT module, in ../plugins (the build)
  // or in the installed plug-in folder; null with the reason in `error`.
  static std::unique_ptr<Effect> Load(const char* moduleFile, std::string* error);
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;

  host::EffectInstance& Instance() const { return hosted->Instance(); }
  const std::vector<Param>& Params() const { return params; }
  const std::string& Name() const { return hosted->Name(); }
  const std::string& Path() const { return hosted->Path(); }

  // Copies an RGBA picture into the effect's input as BGR with the fourth byte 0, the bytes the
  // effect gets from every host; false when there is no room for it.
  bool SetInput(const uint8_t* rgba, int width, int height, Fields fields);
  // Hands an effect that reads other frames (IFrameAccess) the source it reads them from; false
  // for an effect that does not.
  bool AttachFrameSource(IFrameSource* source) { return hosted->AttachFrameSource(source); }
  // ProcessBegin, Process and ProcessEnd under the module's lock: 0 or the first code that is not.
  int32_t Render() { return hosted->Render(); }
  // The lock Render holds, which a frame source lets go of while it asks MLT for frames.
  std::mutex& ModuleLock() const { return hosted->ModuleLock(); }
  // Writes the effect's output into `rgba` as RGB, keeping its fourth bytes (alpha to MLT); false
  // when the output is not a picture of the input's size.
  bool WriteOutput(uint8_t* rgba) const;

 private:
  explicit Effect(std::unique_ptr<host::HostedEffect> hosted);

  std::unique_ptr<host::HostedEffect> hosted;
  std::vector<Param> params;
  int width = 0;
};

}  // namespace lumov::mlt
