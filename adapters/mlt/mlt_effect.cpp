#include "mlt_effect.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "registration.h"

namespace lumov::mlt {
namespace {

constexpr uint32_t kBitDepth = 32;
constexpr size_t kPixelBytes = 4;

std::vector<std::string> ModuleDirectories() {
  if (std::vector<std::string> directories = host::PluginPathFromEnvironment();
      !directories.empty())
    return directories;
  const std::string here = OwnFolder();
  return {here, here + "/../plugins", here + "/" LUMOV_MLT_RELATIVE_PLUGIN_DIR};
}

// One lock per module file, for as long as the process runs.
std::mutex& LockOf(const std::string& moduleFile) {
  static std::mutex tableLock;
  static std::map<std::string, std::mutex> locks;
  std::lock_guard guard(tableLock);
  return locks[moduleFile];
}

}  // namespace

std::string OwnFolder() {
  Dl_info self{};
  if (::dladdr(reinterpret_cast<void*>(&OwnFolder), &self) == 0 || self.dli_fname == nullptr)
    return ".";
  // A module reached through a symbolic link finds what lies beside the file itself.
  char* real = ::realpath(self.dli_fname, nullptr);
  std::string path = real != nullptr ? real : self.dli_fname;
  std::free(real);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool IsFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string PropertyName(const std::string& label) {
  std::string name;
  bool gap = false;
  for (const char c : label) {
    const char lower = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
      if (gap && !name.empty()) name += '_';
      name += lower;
      gap = false;
    } else {
      gap = true;
    }
  }
  return name;
}

std::unique_ptr<Effect> Effect::Load(const char* moduleFile, std::string* error) {
  const std::string path = host::FindModuleFile(moduleFile, ModuleDirectories(), error);
  if (path.empty()) return nullptr;
  std::mutex& lock = LockOf(moduleFile);
  std::lock_guard guard(lock);
  std::string problem;
  auto module = host::PluginModule::Load(path, &problem);
  if (!module) {
    *error = "cannot load the module " + path + ": " + problem;
    return nullptr;
  }
  auto instance = host::EffectInstance::Create(std::move(module), &problem);
  if (!instance) {
    *error = problem;
    return nullptr;
  }
  return std::unique_ptr<Effect>(new Effect(std::move(instance), lock));
}

Effect::Effect(std::unique_ptr<host::EffectInstance> instance, std::mutex& moduleLock)
    : moduleLock(moduleLock), instance(std::move(instance)) {
  name = host::ToUtf8(this->instance->Registration().name);
  for (const auto& parameter : this->instance->Parameters().Parameters()) {
    Param param{parameter.get(), PropertyName(host::ToUtf8(parameter->Name())), {}};
    if (parameter->Kind() == ParameterKind::Choice) {
      for (const std::u16string& label : parameter->Labels())
        param.choices.push_back(host::ToUtf8(label));
    }
    params.push_back(std::move(param));
  }
  shape.bitDepth = kBitDepth;
}

Effect::~Effect() {
  // The effect's host objects are borrowed by the effect: it goes first, then the module.
  input.Reset();
  output.Reset();
  std::lock_guard guard(moduleLock);
  instance.reset();
}

bool Effect::SetInput(const uint8_t* rgba, int width, int height, Fields fields) {
  shape.width = uint32_t(width);
  shape.height = uint32_t(height);
  shape.fieldMode = fields.interlaced ? kFieldModeInterlaced : kFieldModeProgressive;
  shape.fieldDominance = fields.bottomFirst ? kLowerFieldFirst : kUpperFieldFirst;
  // Effects may shrink their input in place (Multiple does): such a picture is replaced.
  if (!input || input->Width() != shape.width || input->Height() != shape.height ||
      input->Shape().bitDepth != kBitDepth) {
    instance->Input().Set({});
    input = host::Image::Create(shape);
    if (!input) return false;
  }
  input->SetFieldMode(shape.fieldMode, shape.fieldDominance);
  const size_t rowPixels = shape.width;
  for (uint32_t y = 0; y < shape.height; ++y) {
    const uint8_t* from = rgba + size_t(y) * rowPixels * kPixelBytes;
    uint8_t* to = input->Row(y);
    for (size_t x = 0; x < rowPixels; ++x, from += kPixelBytes, to += kPixelBytes) {
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
      to[3] = 0;
    }
  }
  instance->Input().Set(input);
  if (!output || output->Width() != shape.width || output->Height() != shape.height) {
    output = host::Image::Create(shape);
    if (!output) return false;
  }
  output->SetFieldMode(shape.fieldMode, shape.fieldDominance);
  if (instance->Output().Get() != output.get()) instance->Output().Set(output);
  return true;
}

bool Effect::AttachFrameSource(IFrameSource* source) {
  std::lock_guard guard(moduleLock);
  int32_t answer = kResultOk;
  const ComRef<IFrameAccess> access = QueryAs<IFrameAccess>(instance->Effect(), &answer);
  if (answer != kResultOk || !access) return false;
  int32_t a = 0;
  int32_t b = 0;
  return access->AttachFrameSource(&a, &b, source) == kResultOk;
}

int32_t Effect::Render() {
  std::lock_guard guard(moduleLock);
  int32_t code = instance->Begin();
  if (code == kResultOk) code = instance->Process();
  if (code == kResultOk) code = instance->End();
  return code;
}

bool Effect::WriteOutput(uint8_t* rgba) const {
  const host::Image* result = instance->Output().Get();
  if (result == nullptr || result->Width() != shape.width || result->Height() != shape.height ||
      result->Shape().bitDepth != kBitDepth)
    return false;
  const size_t rowPixels = shape.width;
  for (uint32_t y = 0; y < shape.height; ++y) {
    const uint8_t* from = result->Row(y);
    uint8_t* to = rgba + size_t(y) * rowPixels * kPixelBytes;
    for (size_t x = 0; x < rowPixels; ++x, from += kPixelBytes, to += kPixelBytes) {
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
    }
  }
  return true;
}

}  // namespace lumov::mlt
