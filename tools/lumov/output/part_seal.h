// What a part of a render holds of its frames once all are written, so that the join can tell that
// it has every frame its render wrote, that they are those frames, and its place: the count of its
// video packets and a digest of them as a demuxer reads them back (no decoding), begun with what
// places the part in its render. A part of a stream also holds a digest of the packets the stream
// begins with, which every part of its render reads.
//
// A container holds it in a tag (kSealTag) whose value is reserved in the header and written in
// place once the file is complete. A y4m file holds it in a token of its last frame's header line,
// which FFmpeg's reader passes over (it takes such a line of at most 79 characters).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "ffmpeg/ffmpeg.h"

namespace lumov::tool {

inline constexpr char kSealTag[] = "lumov_frames";

struct PartSeal {
  int64_t frames = 0;
  std::string digest;  // of the frames, begun with the part's place
  std::string stream;  // of the packets a stream begins with; empty for a file's part

  bool operator==(const PartSeal&) const = default;
};

// The seal of packets read back from a part.
class FramesDigest {
 public:
  // `place` is what places the part in its render: its range of frames, or its y4m token.
  explicit FramesDigest(const std::string& place);
  void Add(const AVPacket& packet);
  int64_t Frames() const { return frames; }
  PartSeal Seal(const std::string& stream) const;

 private:
  Sha256 sha;
  int64_t frames = 0;
};

// A placeholder as long as a seal, for the tag to hold until the seal is written.
std::string SealPlaceholder();
// Writes the seal over `placeholder` in the complete file, where a muxer keeps its tags: near its
// start or its end. False when the placeholder is not found there exactly once: the format does
// not keep such tags. Throws Failure when the file cannot be read or written.
bool WriteSealInPlace(const std::filesystem::path& file, const std::string& placeholder,
                      const PartSeal& seal);
// Throws UsageError naming `path` for a value that is no seal.
PartSeal ReadSealTag(const std::string& value, const std::string& path);

// The header line of a y4m frame at `offset` (without its newline); empty when there is none.
std::string Y4mFrameHeaderAt(const std::filesystem::path& file, int64_t offset);
// Gives the last frame of a complete y4m part, `frameBytes` bytes after its header line, the token
// of its seal. Throws Failure when the file cannot be rewritten.
void WriteY4mSeal(const std::filesystem::path& file, int64_t frameBytes, const PartSeal& seal);
// The seal a y4m frame's header line holds, with the digests as short as the token has them; no
// frames when the line holds none.
PartSeal ReadY4mSeal(const std::string& frameHeader);
// The seal with its digests as short as a y4m token has them, to compare with one read.
PartSeal ShortenedForY4m(const PartSeal& seal);

}  // namespace lumov::tool
