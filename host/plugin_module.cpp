/*
 * Loads a plug-in shared library and wraps it in a PluginModule. On POSIX the file is first
 * checked as a regular ELF shared object whose segments lie inside the file, and only then handed
 * to dlopen; Windows goes straight to LoadLibraryA. Load resolves both entry points, or closes the
 * library again and reports which one is missing. The PluginModule then owns the handle and closes
 * it when destroyed. Register runs the module's registration with fresh host objects, and the path
 * helpers find module files in the folders LUMOV_PLUGIN_PATH lists.
 */
#include "plugin_module.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lumov::host {
namespace {

#if defined(_WIN32) && !defined(_WIN64)
// The names a 32-bit module exports its functions under, decorated with their argument sizes.
constexpr char kRegisterEffectsName[] = "_registerEffects@8";
constexpr char kCreateEffectName[] = "_createEffect@4";
#else
// 64-bit Windows and every other platform export the functions under their plain names.
constexpr char kRegisterEffectsName[] = "registerEffects";
constexpr char kCreateEffectName[] = "createEffect";
#endif

#if defined(_WIN32)
void* OpenLibrary(const std::string& path, std::string* error) {
  // The path is passed as narrow characters, and GetLastError's code is reported as a number.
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
#if UINTPTR_MAX > 0xFFFFFFFFu
using ElfHeader = Elf64_Ehdr;
using ElfSegment = Elf64_Phdr;
constexpr unsigned char kElfClass = ELFCLASS64;
#else
using ElfHeader = Elf32_Ehdr;
using ElfSegment = Elf32_Phdr;
constexpr unsigned char kElfClass = ELFCLASS32;
#endif

// Closes a file descriptor on every path.
struct FileDescriptor {
  // The descriptor closed by the destructor; a negative value, a failed open, is not closed.
  int value;
  ~FileDescriptor() {
    if (value >= 0) ::close(value);
  }
};

bool ReadAt(int descriptor, void* buffer, size_t size, uint64_t offset) {
  // A short read counts as failure, so a file too small for the structure asked for fails the
  // check.
  return ::pread(descriptor, buffer, size, static_cast<off_t>(offset)) == ssize_t(size);
}

// The loader maps a module's segments from the file and blocks on a FIFO: a segment that lies
// past the end of a truncated file faults (SIGBUS) when first touched, long after the load
// seemed to succeed. So only a regular file whose segments all lie within it is handed over.
// Empty when the file may be loaded, else what is wrong with it.
std::string ProblemWithModuleFile(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, so the S_ISREG
  // check below can refuse it.
  const FileDescriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.value < 0) return std::strerror(errno);
  struct stat status;
  if (::fstat(file.value, &status) != 0) return std::strerror(errno);
  if (!S_ISREG(status.st_mode)) return "not a regular file";
  const uint64_t fileSize = static_cast<uint64_t>(status.st_size);
  ElfHeader header;
  if (!ReadAt(file.value, &header, sizeof header, 0) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
    return "not a shared object";
  // The ELF class must match this process's pointer width, and ET_DYN refuses executables and
  // object files.
  if (header.e_ident[EI_CLASS] != kElfClass || header.e_type != ET_DYN)
    return "not a shared object for this machine";
  // Each program header below is read at the size of this platform's struct, so a different
  // declared size would misplace every entry after the first.
  if (header.e_phentsize != sizeof(ElfSegment)) return "damaged (unknown program header size)";
  for (unsigned index = 0; index < header.e_phnum; ++index) {
    ElfSegment segment;
    if (!ReadAt(file.value, &segment, sizeof segment,
                uint64_t(header.e_phoff) + uint64_t(index) * sizeof segment))
      return "truncated (its program headers end past the end of the file)";
    uint64_t end = 0;
    // Only each segment's bytes in the file are checked; an offset plus size that overflows 64
    // bits is refused before it is compared with the file size.
    if (__builtin_add_overflow(uint64_t(segment.p_offset), uint64_t(segment.p_filesz), &end) ||
        end > fileSize)
      return "truncated (a segment ends at byte " + std::to_string(end) + " of a " +
             std::to_string(fileSize) + "-byte file)";
  }
  return {};
}

void* OpenLibrary(const std::string& path, std::string* error) {
  if (const std::string problem = ProblemWithModuleFile(path); !problem.empty()) {
    if (error != nullptr) *error = path + ": " + problem;
    return nullptr;
  }
  // RTLD_NOW resolves every symbol at load time, so an unresolved dependency fails here rather
  // than on first call. RTLD_LOCAL keeps the module's symbols from resolving symbols in libraries
  // loaded later.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // Without an error pointer, dlerror is not called.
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

// When OpenLibrary fails, `error` already holds its message.
std::unique_ptr<PluginModule> PluginModule::Load(const std::string& path, std::string* error) {
  void* handle = OpenLibrary(path, error);
  if (handle == nullptr) return nullptr;
  auto registerEffects =
      reinterpret_cast<RegisterEffectsFunction>(FindSymbol(handle, kRegisterEffectsName));
  auto createEffect = reinterpret_cast<CreateEffectFunction>(FindSymbol(handle, kCreateEffectName));
  if (registerEffects == nullptr || createEffect == nullptr) {
    if (error != nullptr)
      *error = path + ": not a plug-in module (registerEffects or createEffect missing)";
    // A library without both exports is not kept loaded.
    CloseLibrary(handle);
    return nullptr;
  }
  // The constructor is private, so the object is built with new rather than make_unique.
  return std::unique_ptr<PluginModule>(
      new PluginModule(path, handle, registerEffects, createEffect));
}

PluginModule::PluginModule(std::string path, void* handle, RegisterEffectsFunction registerEffects,
                           CreateEffectFunction createEffect)
    : path(std::move(path)),
      handle(handle),
      registerEffects(registerEffects),
      createEffect(createEffect) {}

// Copying is deleted, so each handle is closed exactly once.
PluginModule::~PluginModule() {
  CloseLibrary(handle);
}

std::optional<EffectRegistration> PluginModule::Register(std::string* error) const {
  auto loader = New<EffectLoader>();
  auto descriptor = New<EffectDescriptor>();
  // Each call gets its own loader and descriptor, so registrations from earlier calls do not carry
  // over.
  const int32_t result = registerEffects(loader.get(), descriptor.get());
  // Success also requires at least one registered effect. When several are registered, only the
  // last one is returned.
  if (result != kResultOk || loader->Registered().empty()) {
    if (error != nullptr) {
      char text[64];
      // The code is shown both in decimal and in hex: -1 reads as "-1 (0xFFFFFFFF)".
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
  // The bound includes the end of the string, so the part after the last colon is taken too.
  while (start <= list.size()) {
    // With no colon left, find gives npos, and min turns it into the string's end.
    const size_t end = std::min(list.find(':', start), list.size());
    // Empty parts are skipped: "/a::/b:" gives "/a" and "/b".
    if (end > start) directories.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return directories;
}

std::string FindModuleFile(const std::string& fileName, const std::vector<std::string>& directories,
                           std::string* error) {
  std::string searched;
  for (const std::string& directory : directories) {
    const std::string path = directory + "/" + fileName;
    std::error_code ignored;
    // Errors from the filesystem are ignored, so a folder that cannot be read counts as not
    // holding the file.
    if (std::filesystem::is_regular_file(path, ignored)) return path;
    searched += (searched.empty() ? "" : ", ") + directory;
  }
  if (error != nullptr)
    *error = "cannot find the module " + fileName + " in " + searched +
             " (LUMOV_PLUGIN_PATH names other folders)";
  return {};
}

}  // namespace lumov::host
