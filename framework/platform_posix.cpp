/*
 * Supplies the POSIX side of the platform layer. The log's file and clock services come as one
 * static table, and files are locked whole with flock and told apart by device and inode. The
 * module entry function is called with the attach reason on construction and the detach reason on
 * destruction of the notifier.
 */
#include "platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>

namespace lumov::platform {
namespace {

bool Exists(const char* path) {
  struct stat status;
  // Any successful stat counts, so a directory of that name exists too.
  return ::stat(path, &status) == 0;
}

bool RemoveFile(const char* path) {
  return std::remove(path) == 0;
}

bool RenameFile(const char* from, const char* to) {
  return std::rename(from, to) == 0;
}

// A symbolic link could point the log anywhere, and a device or a pipe could block or never
// end, so only a regular file is opened, without waiting.
std::FILE* OpenFile(const char* path, const char* mode) {
  const bool append = mode[0] == 'a';
  const int access = append ? O_WRONLY | O_APPEND | O_CREAT : O_RDONLY;
  // O_NOFOLLOW makes the open fail on a symbolic link at the last path component, and O_NONBLOCK
  // keeps a FIFO or device from blocking it. The mode 0666 is reduced by the process umask.
  const int descriptor = ::open(path, access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (descriptor < 0) return nullptr;
  struct stat status;
  std::FILE* file = nullptr;
  if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode))
    file = ::fdopen(descriptor, append ? "a" : "r");
  // When fstat fails, the file is not regular or fdopen fails, the descriptor is closed here so
  // that it does not leak.
  if (file == nullptr) ::close(descriptor);
  return file;
}

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

constexpr LogServices kSystemServices{Exists, RemoveFile, RenameFile, OpenFile, LocalNow};

}  // namespace

const LogServices& SystemLogServices() {
  return kSystemServices;
}

void LockFile(std::FILE* file) {
  // A signal interrupting flock is retried; any other error returns without the lock.
  while (::flock(::fileno(file), LOCK_EX) != 0 && errno == EINTR) {
  }
}

void UnlockFile(std::FILE* file) {
  ::flock(::fileno(file), LOCK_UN);
}

bool IsFileAt(std::FILE* file, const char* path) {
  struct stat opened;
  struct stat named;
  // lstat rather than stat, so a symbolic link at the path never matches the open file.
  return ::fstat(::fileno(file), &opened) == 0 && ::lstat(path, &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

std::string LogBasePath(const char* moduleName) {
  const char* directory = std::getenv("LUMOV_LOG_DIR");
  std::string path = directory != nullptr ? directory : "";
  // Without the variable the base is the root: the module name follows "/", and "/tmp/logs"
  // becomes "/tmp/logs/" plus the name.
  if (path.empty() || path.back() != '/') path += '/';
  return path + moduleName;
}

uintptr_t ModuleHandle() {
  Dl_info info{};
  // dladdr on a function of this object gives the object's load base, or 0 when it fails.
  if (::dladdr(reinterpret_cast<const void*>(&ModuleHandle), &info) == 0) return 0;
  return reinterpret_cast<uintptr_t>(info.dli_fbase);
}

// Threads are not announced to shared objects, so there is nothing to switch off.
void DisableThreadNotifications(uintptr_t) {}

constexpr uint32_t kProcessAttach = 1;
constexpr uint32_t kProcessDetach = 0;

ModuleEntryNotifier::ModuleEntryNotifier(EntryFunction entry) : entry(entry) {
  // The attach call runs in the constructor, so it comes as soon as this object is constructed.
  entry(ModuleHandle(), kProcessAttach);
}

ModuleEntryNotifier::~ModuleEntryNotifier() {
  entry(ModuleHandle(), kProcessDetach);
}

}  // namespace lumov::platform
