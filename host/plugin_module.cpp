#include "plugin_module.h"

#include <algorithm>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace lumov::host {
namespace {

#if defined(_WIN32) && !defined(_WIN64)
// The names a 32-bit module exports its functions under, decorated with their argument sizes.
constexpr char kRegisterEffectsName[] = "_registerEffects@8";
constexpr char kCreateEffectName[] = "_createEffect@4";
#else
constexpr char kRegisterEffectsName[] = "registerEffects";
constexpr char kCreateEffectName[] = "createEffect";
#endif

#if defined(_WIN32)
void* OpenLibrary(const std::string& path, std::string* error) {
  HMODULE module = ::LoadLibraryA(path.c_str());
  if (module == nullptr && error != nullptr)
    *error = path + ": LoadLibrary failed with error " + std::to_string(::GetLastError());
  return reinterpret_cast<void*>(module);
}

void* FindSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) {
  ::FreeLibrary(static_cast<HMODULE>(library));
}
#else
void* OpenLibrary(const std::string& path, std::string* error) {
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr && error != nullptr) *error = ::dlerror();
  return library;
}

void* FindSymbol(void* library, const char* name) {
  return ::dlsym(library, name);
}

void CloseLibrary(void* library) {
  ::dlclose(library);
}
#endif

}  // namespace

std::unique_ptr<PluginModule> PluginModule::Load(const std::string& path, std::string* error) {
  void* handle = OpenLibrary(path, error);
  if (handle == nullptr) return nullptr;
  auto registerEffects =
      reinterpret_cast<RegisterEffectsFunction>(FindSymbol(handle, kRegisterEffectsName));
  auto createEffect = reinterpret_cast<CreateEffectFunction>(FindSymbol(handle, kCreateEffectName));
  if (registerEffects == nullptr || createEffect == nullptr) {
    if (error != nullptr)
      *error = path + ": not a plug-in module (registerEffects or createEffect missing)";
    CloseLibrary(handle);
    return nullptr;
  }
  return std::unique_ptr<PluginModule>(
      new PluginModule(path, handle, registerEffects, createEffect));
}

PluginModule::PluginModule(std::string path, void* handle, RegisterEffectsFunction registerEffects,
                           CreateEffectFunction createEffect)
    : path(std::move(path)),
      handle(handle),
      registerEffects(registerEffects),
      createEffect(createEffect) {}

PluginModule::~PluginModule() {
  CloseLibrary(handle);
}

std::optional<EffectRegistration> PluginModule::Register(std::string* error) const {
  auto loader = New<EffectLoader>();
  auto descriptor = New<EffectDescriptor>();
  const int32_t result = registerEffects(loader.get(), descriptor.get());
  if (result != kResultOk || loader->Registered().empty()) {
    if (error != nullptr) {
      char text[64];
      std::snprintf(text, sizeof text, "registerEffects failed with code %d (0x%X)", result,
                    unsigned(result));
      *error = path + ": " + text;
    }
    return std::nullopt;
  }
  return loader->Registered().back();
}

std::vector<std::string> PluginPathFromEnvironment() {
  std::vector<std::string> directories;
  const char* variable = std::getenv("LUMOV_PLUGIN_PATH");
  if (variable == nullptr) return directories;
  const std::string list = variable;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(':', start), list.size());
    if (end > start) directories.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return directories;
}

}  // namespace lumov::host
