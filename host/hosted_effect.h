// What every host of the effects needs around one effect object: the module found where the
// host's own file lies, every call into the module made under the module's lock, values held to
// their parameter's range, and the host's 4-byte pictures copied to and from the effect's BGR0.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "effect_instance.h"

namespace lumov::host {

// The folders a host looks for a module in: those of LUMOV_PLUGIN_PATH when it is set; else the
// folder of the file holding `anchor` (an address in the host's own code, symbolic links
// resolved), its ../plugins (the build) and `installedRelative` from it (the install).
std::vector<std::string> ModuleFolders(const void* anchor, const std::string& installedRelative);

// The folder of the file holding the code or data at `address`, symbolic links resolved.
std::string FolderOf(const void* address);

// `value` held to what `parameter` allows, in its own units: a real within its range, an integer
// and a choice's index rounded to a whole one within theirs, on/off 0 or 1. Not a number is the
// default.
double HoldToRange(const Parameter& parameter, double value);

// The byte order of a host's 4-byte pixels.
enum class PixelOrder { Rgba, Bgra };

// Copies a host picture of `image`'s size into `image` as BGR with the fourth byte 0, the bytes
// the effects get from every host. `stride` is the distance between rows in bytes.
void CopyToEffect(const uint8_t* pixels, ptrdiff_t stride, PixelOrder order, Image& image);
// Copies an effect's BGR0 picture into a host picture of its size, keeping the host's fourth
// bytes (alpha to most hosts).
void CopyFromEffect(const Image& image, uint8_t* pixels, ptrdiff_t stride, PixelOrder order);
// The same into a picture that does not hold the host's fourth bytes yet: they come from the
// host's input picture `source`, rows `sourceStride` bytes apart, in the same pass.
void CopyFromEffect(const Image& image, const uint8_t* source, ptrdiff_t sourceStride,
                    uint8_t* pixels, ptrdiff_t stride, PixelOrder order);

// The lock under which every call into the module of that file name is made, for as long as the
// process runs.
std::mutex& ModuleLock(const std::string& moduleFile);

// ProcessBegin, Process and ProcessEnd of one frame under the module's lock: 0 or the first code
// that is not.
int32_t RenderFrame(EffectInstance& instance, std::mutex& moduleLock);

// The field order of a picture.
struct Fields {
  bool interlaced = false;
  bool bottomFirst = false;
};

// One effect object of a module and the pictures it renders between. The module's effect objects
// share its instance counter and log, which it keeps without locks: every call into a module is
// made under a process-wide lock of its own. A HostedEffect is used by one thread at a time.
class HostedEffect {
 public:
  // Loads `moduleFile` from the first of `folders` that holds it; null with the reason in `error`.
  static std::unique_ptr<HostedEffect> Load(const std::string& moduleFile,
                                            const std::vector<std::string>& folders,
                                            std::string* error);
  ~HostedEffect();
  HostedEffect(const HostedEffect&) = delete;
  HostedEffect& operator=(const HostedEffect&) = delete;

  EffectInstance& Instance() const { return *instance; }
  const std::string& Name() const { return name; }
  const std::string& Path() const { return instance->Module().Path(); }
  // The lock every call into the module is made under. A frame source that asks its host for
  // frames while the effect renders lets go of it meanwhile (ModuleUnlocked), so that the host
  // may render them through another effect of the same module.
  std::mutex& ModuleLock() const { return moduleLock; }

  // Copies a host picture into the effect's input; false when there is no room for it.
  bool SetInput(const uint8_t* pixels, ptrdiff_t stride, PixelOrder order, uint32_t width,
                uint32_t height, Fields fields);
  // Hands an effect that reads other frames (IFrameAccess) the source it reads them from; false
  // for an effect that does not.
  bool AttachFrameSource(IFrameSource* source);
  // ProcessBegin, Process and ProcessEnd under the module's lock: 0 or the first code that is not.
  int32_t Render();
  // Writes the effect's output into a host picture of the input's size, keeping its fourth bytes;
  // false when the output is not a picture of the input's size.
  bool WriteOutput(uint8_t* pixels, ptrdiff_t stride, PixelOrder order) const;
  // The same into another picture than the input, with the fourth bytes of the input `source`.
  bool WriteOutput(const uint8_t* source, ptrdiff_t sourceStride, uint8_t* pixels, ptrdiff_t stride,
                   PixelOrder order) const;

 private:
  HostedEffect(std::unique_ptr<EffectInstance> instance, std::mutex& moduleLock);

  std::mutex& moduleLock;
  std::unique_ptr<EffectInstance> instance;
  std::string name;
  ImageShape shape;
  ComRef<Image> input;
  ComRef<Image> output;
};

// Lets go of a module's lock for as long as it lives, and takes it again (a frame source asking
// its host for frames in the middle of a render).
class ModuleUnlocked {
 public:
  explicit ModuleUnlocked(std::mutex& lock) : lock(lock) { lock.unlock(); }
  ~ModuleUnlocked() { lock.lock(); }
  ModuleUnlocked(const ModuleUnlocked&) = delete;
  ModuleUnlocked& operator=(const ModuleUnlocked&) = delete;

 private:
  std::mutex& lock;
};

}  // namespace lumov::host
