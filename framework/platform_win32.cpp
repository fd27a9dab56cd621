#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "effect_module.h"
#include "platform.h"

namespace lumov::platform {
namespace {

bool Exists(const char* path) {
  struct _stat status;
  return ::_stat(path, &status) == 0;
}

bool RemoveFile(const char* path) {
  return std::remove(path) == 0;
}

bool RenameFile(const char* from, const char* to) {
  return std::rename(from, to) == 0;
}

HANDLE HandleOf(std::FILE* file) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
}

// A reparse point could point the log anywhere, and a device or a pipe could block, so only a
// regular file on disk is opened. Other holders may move the file away while it is open.
std::FILE* OpenFile(const char* path, const char* mode) {
  const bool append = mode[0] == 'a';
  const HANDLE handle =
      ::CreateFileA(path, append ? GENERIC_READ | FILE_APPEND_DATA : GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    append ? OPEN_ALWAYS : OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION information;
  if (::GetFileType(handle) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    ::CloseHandle(handle);
    return nullptr;
  }
  const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                           append ? _O_APPEND | _O_TEXT : _O_RDONLY | _O_TEXT);
  if (descriptor < 0) {
    ::CloseHandle(handle);
    return nullptr;
  }
  std::FILE* file = ::_fdopen(descriptor, mode);
  if (file == nullptr) ::_close(descriptor);
  return file;
}

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_s(&local, &now);
  return local;
}

constexpr LogServices kSystemServices{Exists, RemoveFile, RenameFile, OpenFile, LocalNow};

}  // namespace

const LogServices& SystemLogServices() {
  return kSystemServices;
}

// The lock covers one byte far beyond any log's end, so that it never keeps a write out.
OVERLAPPED LockRegion() {
  OVERLAPPED region{};
  region.Offset = 0xFFFFFFFE;
  region.OffsetHigh = 0x7FFFFFFF;
  return region;
}

void LockFile(std::FILE* file) {
  OVERLAPPED region = LockRegion();
  ::LockFileEx(HandleOf(file), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region);
}

void UnlockFile(std::FILE* file) {
  OVERLAPPED region = LockRegion();
  ::UnlockFileEx(HandleOf(file), 0, 1, 0, &region);
}

bool IsFileAt(std::FILE* file, const char* path) {
  const HANDLE named = ::CreateFileA(
      path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a;
  BY_HANDLE_FILE_INFORMATION b;
  const bool same = ::GetFileInformationByHandle(HandleOf(file), &a) &&
                    ::GetFileInformationByHandle(named, &b) &&
                    a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                    a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  ::CloseHandle(named);
  return same;
}

// A path from the root of the current drive.
std::string LogBasePath(const char* moduleName) {
  return std::string("\\") + moduleName;
}

uintptr_t ModuleHandle() {
  HMODULE module = nullptr;
  ::GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCSTR>(&ModuleHandle), &module);
  return reinterpret_cast<uintptr_t>(module);
}

void DisableThreadNotifications(uintptr_t moduleHandle) {
  ::DisableThreadLibraryCalls(reinterpret_cast<HMODULE>(moduleHandle));
}

// The system calls DllMain itself.
ModuleEntryNotifier::ModuleEntryNotifier(EntryFunction entry) : entry(entry) {}
ModuleEntryNotifier::~ModuleEntryNotifier() = default;

}  // namespace lumov::platform

// The C runtime gives the module static thread-local storage, and the system refuses
// DisableThreadLibraryCalls to such modules: thread notifications keep coming. The entry function
// is meant to see only the load and the unload, so they stop here.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_THREAD_ATTACH || reason == DLL_THREAD_DETACH) return TRUE;
  return lumov::ModuleEntry(reinterpret_cast<uintptr_t>(instance), reason);
}
