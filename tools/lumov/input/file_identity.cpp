/*
 * Identifies an input file by its size, SHA-256 digests of its first and last bytes read through
 * stdio, and the duration FFmpeg announces after probing its streams; any read or open failure
 * throws Failure naming the path.
 */
#include "input/file_identity.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "ffmpeg/errors.h"
#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/open_input.h"

namespace lumov::tool {
namespace {

// Enough to tell apart files that differ at either end, cheap to read even over a network.
constexpr size_t kDigestedBytes = 1 << 20;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The digest of `size` bytes from `offset`.
std::string DigestOf(std::FILE* file, long offset, size_t size, const std::string& path) {
  std::vector<uint8_t> bytes(size);
  // A short read throws too, rather than digesting fewer bytes than asked.
  if (std::fseek(file, offset, SEEK_SET) != 0 || std::fread(bytes.data(), 1, size, file) != size)
    throw Failure("cannot read " + path + ": " + std::strerror(errno));
  return Sha256Hex(bytes.data(), bytes.size());
}

}  // namespace

std::string FileIdentity(const std::string& path) {
  struct stat found {};
  if (::stat(path.c_str(), &found) != 0)
    throw Failure("cannot read " + path + ": " + std::strerror(errno));
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) throw Failure("cannot read " + path + ": " + std::strerror(errno));
  const size_t size = size_t(found.st_size);
  // Both digests cover min(size, 1 MiB): a 300-byte file is digested whole twice, since the tail
  // also starts at offset 0.
  const size_t digested = std::min(size, kDigestedBytes);
  const std::string head = DigestOf(file.get(), 0, digested, path);
  const std::string tail = DigestOf(file.get(), long(size - digested), digested, path);

  InputFormatPtr format;
  int result = OpenInput(path, format);
  if (result >= 0) result = avformat_find_stream_info(format.get(), nullptr);
  if (result < 0) throw Failure("cannot read " + path + ": " + AvError(result));
  // Stays "unknown" when the container announces no duration; otherwise microseconds become
  // seconds, so 2500000 reads "2.500000 s".
  char duration[32] = "unknown";
  if (format->duration != AV_NOPTS_VALUE)
    std::snprintf(duration, sizeof duration, "%.6f s", double(format->duration) / AV_TIME_BASE);
  return std::to_string(size) + " bytes, first MiB " + head + ", last MiB " + tail + ", " +
         duration;
}

}  // namespace lumov::tool
