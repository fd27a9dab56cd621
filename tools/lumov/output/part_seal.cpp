/*
 * Seals a rendered part so that a later join can check it. FramesDigest hashes a place string and
 * then each packet's bytes while counting them, and Seal gives the count, the hex digest and an
 * optional stream text. For containers, SealPlaceholder's text is written first as a tag;
 * WriteSealInPlace later overwrites its one occurrence near either end of the file with the padded
 * seal, which ReadSealTag parses back. For y4m parts, WriteY4mSeal rewrites the last frame's
 * header line with a shortened token, which ReadY4mSeal reads from a line that Y4mFrameHeaderAt
 * returns.
 */
#include "output/part_seal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "ffmpeg/errors.h"

extern "C" {
#include <libavutil/random_seed.h>
}

namespace lumov::tool {
namespace fs = std::filesystem;
namespace {

// "FRAMES frames, SHA-256 DIGEST[; stream: N packets, SHA-256 DIGEST]", padded with spaces.
constexpr size_t kSealLength = 256;
// ReadSealTag takes a stream digest only when the text after the frames' digest begins with
// exactly this separator.
constexpr char kStreamSeparator[] = "; stream: ";
// A muxer writes its tags in its header or, with the index, at its end (MP4's moov): the
// placeholder is looked for that far from either end, not through the whole part.
constexpr int64_t kSearchedBytes = int64_t(4) << 20;

// " Xlumov=FRAMES:DIGEST[:STREAM]" in the last frame's header line of a y4m part, which FFmpeg's
// reader takes up to 79 characters long: "FRAME", the token and its newline stay within that with
// the frames' digest shortened to 128 bits and the stream's to 64.
constexpr char kY4mToken[] = " Xlumov=";
constexpr char kY4mFrameMagic[] = "FRAME";
constexpr size_t kY4mFrameHeaderMost = 80;
constexpr size_t kY4mDigestDigits = 32;
constexpr size_t kY4mStreamDigits = 16;

// Lets FilePtr close the file when it leaves scope, including when a Failure is thrown.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

FilePtr OpenFile(const fs::path& file, const char* mode) {
  FilePtr opened(std::fopen(file.c_str(), mode));
  if (!opened) throw Failure("cannot open " + file.string() + ": " + std::strerror(errno));
  return opened;
}

// Reads exactly `size` bytes from `offset` and throws on a failed seek or a short read, so callers
// never see fewer bytes.
std::string ReadAt(std::FILE* file, int64_t offset, int64_t size, const fs::path& path) {
  std::string bytes(size_t(size), '\0');
  if (fseeko(file, off_t(offset), SEEK_SET) != 0 ||
      std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
    throw Failure("cannot read " + path.string() + ": " + std::strerror(errno));
  return bytes;
}

// For example, 120 frames with a 64-digit digest gives "120 frames, SHA-256 " (20 characters) plus
// 64, which is 84. It is padded with spaces to 256 so that it replaces the placeholder byte for
// byte and the file's offsets stay put.
std::string SealText(const PartSeal& seal) {
  std::string text = std::to_string(seal.frames) + " frames, SHA-256 " + seal.digest;
  if (!seal.stream.empty()) text += kStreamSeparator + seal.stream;
  if (text.size() > kSealLength) throw Failure("a part's seal is too long: " + text);
  text.resize(kSealLength, ' ');
  return text;
}

// With 120 frames the token is 8 + 3 + 1 + 32 = 44 characters, or 61 with ":" and a 16-digit
// stream digest. Adding "FRAME" and the newline gives 67, within the 80 bytes Y4mFrameHeaderAt
// reads.
std::string Y4mToken(const PartSeal& seal) {
  const PartSeal shortened = ShortenedForY4m(seal);
  std::string token = kY4mToken + std::to_string(shortened.frames) + ":" + shortened.digest;
  if (!shortened.stream.empty()) token += ":" + shortened.stream;
  return token;
}

}  // namespace

FramesDigest::FramesDigest(const std::string& place) {
  sha.Add(place);
}

void FramesDigest::Add(const AVPacket& packet) {
  sha.AddPacket(packet.data, size_t(packet.size));
  ++frames;
}

PartSeal FramesDigest::Seal(const std::string& stream) const {
  return {frames, sha.Hex(), stream};
}

// Three random 32-bit values make 24 hex digits, so each render's placeholder differs. It is
// padded with '-' to the same length as SealText's result.
std::string SealPlaceholder() {
  char unique[40];
  std::snprintf(unique, sizeof unique, "lumov-seal-%08x%08x%08x", av_get_random_seed(),
                av_get_random_seed(), av_get_random_seed());
  std::string placeholder = unique;
  placeholder.resize(kSealLength, '-');
  return placeholder;
}

bool WriteSealInPlace(const fs::path& file, const std::string& placeholder, const PartSeal& seal) {
  const std::string text = SealText(seal);
  FilePtr opened = OpenFile(file, "r+b");
  const auto size = int64_t(fs::file_size(file));
  // Both ends, or the whole file when they meet.
  std::vector<int64_t> starts = {0};
  // A file of at most 8 MiB is read once from its start. A larger one is read as its first 4 MiB
  // and its last 4 MiB; for 10 MiB that is the reads at 0 and 6 MiB.
  int64_t searched = std::min(size, 2 * kSearchedBytes);
  if (size > 2 * kSearchedBytes) {
    searched = kSearchedBytes;
    starts.push_back(size - kSearchedBytes);
  }
  std::vector<int64_t> found;
  for (const int64_t start : starts) {
    const std::string bytes = ReadAt(opened.get(), start, searched, file);
    for (size_t at = bytes.find(placeholder); at != std::string::npos;
         at = bytes.find(placeholder, at + 1))
      found.push_back(start + int64_t(at));
  }
  // If no match is found, or more than one, the place is uncertain, so nothing is written and the
  // caller gets false.
  if (found.size() != 1) return false;
  if (fseeko(opened.get(), off_t(found.front()), SEEK_SET) != 0 ||
      std::fwrite(text.data(), 1, text.size(), opened.get()) != text.size() ||
      std::fflush(opened.get()) != 0)
    throw Failure("cannot write " + file.string() + ": " + std::strerror(errno));
  return true;
}

PartSeal ReadSealTag(const std::string& value, const std::string& path) {
  const auto refuse = [&]() {
    return UsageError("cannot join " + path + ": it is not a part that lumov render --part wrote");
  };
  // Drops the padding spaces. If the text is all spaces, npos + 1 wraps to 0 and the empty text
  // fails the parse below.
  const std::string text = value.substr(0, value.find_last_not_of(' ') + 1);
  long long frames = 0;
  char digest[65] = {};
  int read = 0;
  // %n records how far parsing reached, so `rest` starts just after the digest. Requiring strlen
  // 64 means a shorter run of hex digits is refused.
  if (std::sscanf(text.c_str(), "%lld frames, SHA-256 %64[0-9a-f]%n", &frames, digest, &read) !=
          2 ||
      frames < 0 || std::strlen(digest) != 64)
    throw refuse();
  PartSeal seal{frames, digest, ""};
  const std::string rest = text.substr(size_t(read));
  if (rest.empty()) return seal;
  if (rest.rfind(kStreamSeparator, 0) != 0) throw refuse();
  seal.stream = rest.substr(sizeof kStreamSeparator - 1);
  return seal;
}

// Returns the header line without its newline only when it starts with "FRAME" and ends within 80
// bytes. Otherwise, including past the file's end, it returns an empty string.
std::string Y4mFrameHeaderAt(const fs::path& file, int64_t offset) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(offset);
  std::string line(kY4mFrameHeaderMost, '\0');
  in.read(line.data(), std::streamsize(line.size()));
  line.resize(size_t(in.gcount()));
  const size_t end = line.find('\n');
  if (end == std::string::npos || line.rfind(kY4mFrameMagic, 0) != 0) return {};
  return line.substr(0, end);
}

void WriteY4mSeal(const fs::path& file, int64_t frameBytes, const PartSeal& seal) {
  const auto size = int64_t(fs::file_size(file));
  // For example, a size of 1000 with frameBytes 300 puts the last plain header at 1000 - 300 - 6 =
  // 694.
  const int64_t plainHeader = sizeof kY4mFrameMagic;  // with its newline
  const int64_t last = size - frameBytes - plainHeader;
  if (last < 0 || Y4mFrameHeaderAt(file, last) != kY4mFrameMagic)
    throw Failure("cannot mark " + file.string() + " as a part: its last frame is not where due");
  std::string frame;
  {
    FilePtr opened = OpenFile(file, "rb");
    // The frame's bytes are kept before truncation so that they can follow the new, longer header.
    frame = ReadAt(opened.get(), last + plainHeader, frameBytes, file);
  }
  std::error_code error;
  fs::resize_file(file, uintmax_t(last), error);
  if (error) throw Failure("cannot write " + file.string() + ": " + error.message());
  FilePtr opened = OpenFile(file, "ab");
  const std::string header = kY4mFrameMagic + Y4mToken(seal) + "\n";
  if (std::fwrite(header.data(), 1, header.size(), opened.get()) != header.size() ||
      std::fwrite(frame.data(), 1, frame.size(), opened.get()) != frame.size() ||
      std::fflush(opened.get()) != 0)
    throw Failure("cannot write " + file.string() + ": " + std::strerror(errno));
}

PartSeal ReadY4mSeal(const std::string& frameHeader) {
  const size_t start = frameHeader.find(kY4mToken);
  if (start == std::string::npos) return {};
  long long frames = 0;
  char digest[kY4mDigestDigits + 1] = {};
  char stream[kY4mStreamDigits + 1] = {};
  const int read = std::sscanf(frameHeader.c_str() + start + sizeof kY4mToken - 1,
                               "%lld:%32[0-9a-f]:%16[0-9a-f]", &frames, digest, stream);
  // The stream part is optional, so two fields are enough. Anything malformed, or fewer than one
  // frame, gives an empty PartSeal.
  if (read < 2 || frames < 1 || std::strlen(digest) != kY4mDigestDigits) return {};
  return {frames, digest, stream};
}

PartSeal ShortenedForY4m(const PartSeal& seal) {
  PartSeal shortened{seal.frames, seal.digest.substr(0, kY4mDigestDigits), ""};
  if (!seal.stream.empty()) {
    // The stream text is hashed with SHA-256 and cut to 16 digits, rather than cut directly.
    shortened.stream =
        Sha256Hex(reinterpret_cast<const uint8_t*>(seal.stream.data()), seal.stream.size())
            .substr(0, kY4mStreamDigits);
  }
  return shortened;
}

}  // namespace lumov::tool
