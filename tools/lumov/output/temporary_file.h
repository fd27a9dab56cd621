// The output is written under a temporary name beside it and takes its name only when all is
// written: until then, and after any failure, an existing output is left as it was.
#pragma once

#include <filesystem>
#include <system_error>

namespace lumov::tool {

// The file an output named `path` is written to: where its symbolic links lead, so that the link
// stays. Throws Failure when a link leads nowhere.
std::filesystem::path FollowLinks(const std::filesystem::path& path);

// A temporary file or directory, removed with all it holds unless it was kept.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile() { Remove(); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // A new file beside `destination`, named after it within the file system's limit however long
  // its name is, with the mode `destination` has, or else that of a plainly created file. False,
  // with errno set, when it cannot be created.
  bool CreateFile(const std::filesystem::path& destination);
  // A new directory in `directory`, for the pictures of a sequence. False, with errno set.
  bool CreateDirectory(const std::filesystem::path& directory);
  // Empty before it is created.
  const std::filesystem::path& Path() const { return path; }
  // Gives the file `destination`'s name; it is no longer removed.
  void Keep(const std::filesystem::path& destination, std::error_code& error);
  void Remove();

 private:
  std::filesystem::path path;
};

}  // namespace lumov::tool
