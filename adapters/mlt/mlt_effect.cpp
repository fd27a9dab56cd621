/*
 * Wraps a module's hosted effect for MLT. Load finds the module from this library's own folder,
 * and the constructor records each parameter's property name and choice labels. SetInput and
 * WriteOutput pass RGBA pictures whose rows are four bytes per pixel. SetInput must come first,
 * since it stores the width WriteOutput uses.
 */
#include "mlt_effect.h"

#include <sys/stat.h>

#include "registration.h"

namespace lumov::mlt {
namespace {

constexpr ptrdiff_t kPixelBytes = 4;

}  // namespace

std::string OwnFolder() {
  // OwnFolder's own address lies inside this library, so the folder found is the library's rather
  // than the host program's.
  return host::FolderOf(reinterpret_cast<const void*>(&OwnFolder));
}

bool IsFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::unique_ptr<Effect> Effect::Load(const char* moduleFile, std::string* error) {
  auto hosted = host::HostedEffect::Load(
      moduleFile,
      host::ModuleFolders(reinterpret_cast<const void*>(&OwnFolder), LUMOV_MLT_RELATIVE_PLUGIN_DIR),
      error);
  if (!hosted) return nullptr;
  return std::unique_ptr<Effect>(new Effect(std::move(hosted)));
}

Effect::Effect(std::unique_ptr<host::HostedEffect> hosted) : hosted(std::move(hosted)) {
  for (const auto& parameter : this->hosted->Instance().Parameters().Parameters()) {
    Param param{parameter.get(), PropertyName(host::ToUtf8(parameter->Name())), {}};
    // Labels are kept in value order, so a label at index i stands for the value i.
    if (parameter->Kind() == ParameterKind::Choice) {
      for (const std::u16string& label : parameter->Labels())
        param.choices.push_back(host::ToUtf8(label));
    }
    params.push_back(std::move(param));
  }
}

bool Effect::SetInput(const uint8_t* rgba, int width, int height, Fields fields) {
  // Kept for WriteOutput's row stride: a width of 1920 gives 7680 bytes per row.
  this->width = width;
  return hosted->SetInput(rgba, width * kPixelBytes, host::PixelOrder::Rgba, uint32_t(width),
                          uint32_t(height), fields);
}

bool Effect::WriteOutput(uint8_t* rgba) const {
  return hosted->WriteOutput(rgba, width * kPixelBytes, host::PixelOrder::Rgba);
}

}  // namespace lumov::mlt
