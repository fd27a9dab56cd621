#include "output/temporary_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ffmpeg/errors.h"

namespace lumov::tool {
namespace fs = std::filesystem;
namespace {

constexpr char kSuffix[] = ".lumov-XXXXXX";
constexpr int kMaxLinks = 40;  // as the kernel follows at most

// The file's permissions as if it had been created plainly, not as a private temporary.
void SetCreationMode(int descriptor) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(descriptor, 0666 & ~mask);
}

fs::path DirectoryOf(const fs::path& file) {
  fs::path directory = file.parent_path();
  return directory.empty() ? fs::path(".") : directory;
}

}  // namespace

fs::path FollowLinks(const fs::path& path) {
  fs::path destination = path;
  std::error_code error;
  for (int links = 0; fs::is_symlink(destination, error); ++links) {
    const fs::path target = fs::read_symlink(destination, error);
    if (error || links == kMaxLinks)
      throw Failure("cannot write " + path.string() + ": the link does not lead to a file");
    destination = target.is_absolute() ? target : destination.parent_path() / target;
  }
  return destination;
}

bool TemporaryFile::CreateFile(const fs::path& destination) {
  const fs::path directory = DirectoryOf(destination);
  // The temporary name must stay within the file system's limit however long the output's is.
  const long limit = ::pathconf(directory.c_str(), _PC_NAME_MAX);
  const size_t room = size_t(limit > 0 ? limit : 255) - (sizeof kSuffix - 1) - 1;
  std::string hidden = ".";
  hidden += destination.filename().string().substr(0, room);
  hidden += kSuffix;
  std::string name = (directory / hidden).string();
  const int descriptor = ::mkstemp(name.data());
  if (descriptor < 0) return false;
  // The output keeps the mode it has; a new one gets that of a plainly created file.
  struct stat existing {};
  if (::stat(destination.c_str(), &existing) == 0) {
    ::fchmod(descriptor, existing.st_mode & 07777);
  } else {
    SetCreationMode(descriptor);
  }
  ::close(descriptor);
  path = name;
  return true;
}

bool TemporaryFile::CreateDirectory(const fs::path& directory) {
  std::string name = (directory / kSuffix).string();
  if (::mkdtemp(name.data()) == nullptr) return false;
  path = name;
  return true;
}

void TemporaryFile::Keep(const fs::path& destination, std::error_code& error) {
  fs::rename(path, destination, error);
  if (!error) path.clear();
}

void TemporaryFile::Remove() {
  if (path.empty()) return;
  std::error_code ignored;
  fs::remove_all(path, ignored);
  path.clear();
}

}  // namespace lumov::tool
