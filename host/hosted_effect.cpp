/*
 * Wraps one effect instance for a host. It finds and loads the module, makes every call into a
 * module under a lock kept per module file name, and converts the host's 4-byte RGBA or BGRA
 * pixels to and from the effect's BGR with a zero fourth byte. A HostedEffect is used in order:
 * Load, then for each frame SetInput, optionally AttachFrameSource, Render and WriteOutput. Its
 * input and output images persist between frames and are replaced only when the size changes.
 */
#include "hosted_effect.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "registration.h"

namespace lumov::host {
namespace {

constexpr uint32_t kBitDepth = 32;
constexpr size_t kPixelBytes = 4;

// Where the red and blue bytes of a host pixel lie.
struct ColourBytes {
  size_t red;
  size_t blue;
};

constexpr ColourBytes BytesOf(PixelOrder order) {
  // With Rgba, red is byte 0 and blue is byte 2; with Bgra it is the reverse. Green is byte 1 in
  // both.
  return order == PixelOrder::Rgba ? ColourBytes{0, 2} : ColourBytes{2, 0};
}

}  // namespace

std::mutex& ModuleLock(const std::string& moduleFile) {
  static std::mutex tableLock;
  // std::map never moves its nodes, so a returned mutex stays valid after later insertions.
  // tableLock guards only the lookup, and the same file name always yields the same mutex.
  static std::map<std::string, std::mutex> locks;
  std::lock_guard guard(tableLock);
  return locks[moduleFile];
}

int32_t RenderFrame(EffectInstance& instance, std::mutex& moduleLock) {
  std::lock_guard guard(moduleLock);
  int32_t code = instance.Begin();
  // Each stage runs only when the previous one returned kResultOk, so End is skipped after a
  // failed Begin or Process.
  if (code == kResultOk) code = instance.Process();
  if (code == kResultOk) code = instance.End();
  return code;
}

std::string FolderOf(const void* address) {
  Dl_info self{};
  // This falls back to "." when the address lies in no loaded file.
  if (::dladdr(address, &self) == 0 || self.dli_fname == nullptr) return ".";
  // A file reached through a symbolic link finds what lies beside the file itself.
  char* real = ::realpath(self.dli_fname, nullptr);
  std::string path = real != nullptr ? real : self.dli_fname;
  std::free(real);
  const size_t slash = path.rfind('/');
  // A path with no slash names a file in the current folder; "/opt/a/lib.so" gives "/opt/a".
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::vector<std::string> ModuleFolders(const void* anchor, const std::string& installedRelative) {
  // When the environment yields any folder, that list replaces all three defaults.
  if (std::vector<std::string> folders = PluginPathFromEnvironment(); !folders.empty())
    return folders;
  const std::string here = FolderOf(anchor);
  return {here, here + "/../plugins", here + "/" + installedRelative};
}

double HoldToRange(const Parameter& parameter, double value) {
  // This check comes first because std::clamp would pass NaN through unchanged.
  if (std::isnan(value)) return parameter.DefaultValue();
  switch (parameter.Kind()) {
    case ParameterKind::Real:
      return std::clamp(value, parameter.Minimum(), parameter.Maximum());
    case ParameterKind::Integer:
      // With a range of 0 to 10, 2.6 becomes 3 and -4 becomes 0.
      return std::clamp(std::round(value), parameter.Minimum(), parameter.Maximum());
    case ParameterKind::Choice:
      // The index runs from 0 to ChoiceCount()-1; with no choices, std::max makes the upper bound
      // 0. With three choices, 7.2 becomes 2.
      return std::clamp(std::round(value), 0.0, double(std::max(parameter.ChoiceCount() - 1, 0)));
    case ParameterKind::OnOff:
      return value != 0.0 ? 1.0 : 0.0;
  }
  // This is reached only for a Kind value outside the four cases.
  return parameter.DefaultValue();
}

void CopyToEffect(const uint8_t* pixels, ptrdiff_t stride, PixelOrder order, Image& image) {
  const ColourBytes bytes = BytesOf(order);
  const size_t width = image.Width();
  for (uint32_t y = 0; y < image.Height(); ++y) {
    const uint8_t* from = pixels + ptrdiff_t(y) * stride;
    uint8_t* to = image.Row(y);
    for (size_t x = 0; x < width; ++x, from += kPixelBytes, to += kPixelBytes) {
      to[0] = from[bytes.blue];
      to[1] = from[1];
      to[2] = from[bytes.red];
      // The effect's fourth byte is always 0, whatever the host's fourth byte holds.
      to[3] = 0;
    }
  }
}

void CopyFromEffect(const Image& image, uint8_t* pixels, ptrdiff_t stride, PixelOrder order) {
  const ColourBytes bytes = BytesOf(order);
  const size_t width = image.Width();
  for (uint32_t y = 0; y < image.Height(); ++y) {
    const uint8_t* from = image.Row(y);
    uint8_t* to = pixels + ptrdiff_t(y) * stride;
    for (size_t x = 0; x < width; ++x, from += kPixelBytes, to += kPixelBytes) {
      // Only the three colour bytes are written, so the host picture's fourth bytes keep their
      // values.
      to[bytes.blue] = from[0];
      to[1] = from[1];
      to[bytes.red] = from[2];
    }
  }
}

void CopyFromEffect(const Image& image, const uint8_t* source, ptrdiff_t sourceStride,
                    uint8_t* pixels, ptrdiff_t stride, PixelOrder order) {
  const ColourBytes bytes = BytesOf(order);
  const size_t width = image.Width();
  for (uint32_t y = 0; y < image.Height(); ++y) {
    const uint8_t* from = image.Row(y);
    // This points at byte 3 of the source row, the host's fourth byte of the first pixel.
    const uint8_t* fourth = source + ptrdiff_t(y) * sourceStride + 3;
    uint8_t* to = pixels + ptrdiff_t(y) * stride;
    for (size_t x = 0; x < width;
         ++x, from += kPixelBytes, fourth += kPixelBytes, to += kPixelBytes) {
      to[bytes.blue] = from[0];
      to[1] = from[1];
      to[bytes.red] = from[2];
      to[3] = *fourth;
    }
  }
}

std::unique_ptr<HostedEffect> HostedEffect::Load(const std::string& moduleFile,
                                                 const std::vector<std::string>& folders,
                                                 std::string* error) {
  const std::string path = FindModuleFile(moduleFile, folders, error);
  if (path.empty()) return nullptr;
  // The lock is keyed by the name asked for, not the path found, and it is held while the module
  // loads and the effect is created. So this does not overlap calls into another effect of the
  // same name.
  std::mutex& lock = host::ModuleLock(moduleFile);
  std::lock_guard guard(lock);
  std::string problem;
  auto module = PluginModule::Load(path, &problem);
  // error is written without a null check, so callers must pass one.
  if (!module) {
    *error = "cannot load the module " + path + ": " + problem;
    return nullptr;
  }
  auto instance = EffectInstance::Create(std::move(module), &problem);
  if (!instance) {
    *error = problem;
    return nullptr;
  }
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<HostedEffect>(new HostedEffect(std::move(instance), lock));
}

HostedEffect::HostedEffect(std::unique_ptr<EffectInstance> instance, std::mutex& moduleLock)
    : moduleLock(moduleLock), instance(std::move(instance)) {
  name = ToUtf8(this->instance->Registration().name);
  // Only the bit depth is fixed here; width, height and field order come with each SetInput.
  shape.bitDepth = kBitDepth;
}

HostedEffect::~HostedEffect() {
  // The effect's host objects are borrowed by the effect: it goes first, then the module.
  input.Reset();
  output.Reset();
  std::lock_guard guard(moduleLock);
  // The lock is held while the instance is destroyed, which releases the effect and lets go of the
  // module.
  instance.reset();
}

bool HostedEffect::SetInput(const uint8_t* pixels, ptrdiff_t stride, PixelOrder order,
                            uint32_t width, uint32_t height, Fields fields) {
  shape.width = width;
  shape.height = height;
  shape.fieldMode = fields.interlaced ? kFieldModeInterlaced : kFieldModeProgressive;
  shape.fieldDominance = fields.bottomFirst ? kLowerFieldFirst : kUpperFieldFirst;
  // Effects may shrink their input in place (Multiple does): such a picture is replaced.
  if (!input || input->Width() != shape.width || input->Height() != shape.height ||
      input->Shape().bitDepth != kBitDepth) {
    // The holder lets go of the old picture before a picture of the new size is made.
    instance->Input().Set({});
    input = Image::Create(shape);
    if (!input) return false;
  }
  input->SetFieldMode(shape.fieldMode, shape.fieldDominance);
  CopyToEffect(pixels, stride, order, *input);
  instance->Input().Set(input);
  if (!output || output->Width() != shape.width || output->Height() != shape.height) {
    output = Image::Create(shape);
    if (!output) return false;
  }
  output->SetFieldMode(shape.fieldMode, shape.fieldDominance);
  // The output is set again only when the holder holds another image, for example after
  // PrepareOutput replaced it with one of a different shape.
  if (instance->Output().Get() != output.get()) instance->Output().Set(output);
  return true;
}

bool HostedEffect::AttachFrameSource(IFrameSource* source) {
  std::lock_guard guard(moduleLock);
  int32_t answer = kResultOk;
  const ComRef<IFrameAccess> access = QueryAs<IFrameAccess>(instance->Effect(), &answer);
  if (answer != kResultOk || !access) return false;
  // a and b are passed by address and not read afterwards.
  int32_t a = 0;
  int32_t b = 0;
  return access->AttachFrameSource(&a, &b, source) == kResultOk;
}

int32_t HostedEffect::Render() {
  return RenderFrame(*instance, moduleLock);
}

bool HostedEffect::WriteOutput(uint8_t* pixels, ptrdiff_t stride, PixelOrder order) const {
  const Image* result = instance->Output().Get();
  // When the effect left an output of another size or depth, nothing is written.
  if (result == nullptr || result->Width() != shape.width || result->Height() != shape.height ||
      result->Shape().bitDepth != kBitDepth)
    return false;
  CopyFromEffect(*result, pixels, stride, order);
  return true;
}

bool HostedEffect::WriteOutput(const uint8_t* source, ptrdiff_t sourceStride, uint8_t* pixels,
                               ptrdiff_t stride, PixelOrder order) const {
  const Image* result = instance->Output().Get();
  if (result == nullptr || result->Width() != shape.width || result->Height() != shape.height ||
      result->Shape().bitDepth != kBitDepth)
    return false;
  CopyFromEffect(*result, source, sourceStride, pixels, stride, order);
  return true;
}

}  // namespace lumov::host
