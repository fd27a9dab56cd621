// What a part of a render (lumov render --part K/N) records of the render it belongs to, in its
// container's tags: lumov join refuses a part of another render, and gives the joined file what
// the whole render gives besides the pictures, for which it needs to know how that render read
// its input.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/video_format.h"
#include "output/part_seal.h"
#include "render/render.h"

namespace lumov::tool {

struct PartIdentity {
  std::string input;  // the input's absolute path when the part was rendered
  // Clip::ContentDigest of the input: its every packet and its tags, all that the join takes from
  // it; empty when it is not a file (a part of a stream holds a digest of the packets the stream
  // begins with in its seal).
  std::string inputContent;
  std::string effect;  // the effect's name
  bool playsBackwards =
      false;               // the effect's trait, which decides what the join takes of the input
  std::string parameters;  // every parameter's value, as EffectDriver::ParameterValues gives it
  int64_t first = 0;       // the input's first frame rendered (--frames)
  Rational rate;           // the input's frame rate, at which the render's frames are timed
  AudioMode audio = AudioMode::Auto;
  bool autorotate = true;
  FieldsMode fields = FieldsMode::Auto;
  int depth = 32;
  std::string encoder;  // the encoder settings asked for, and the output format
  // The part: frames `begin` to `end` - 1 of the `count` the render shows.
  int64_t begin = 0;
  int64_t end = 0;
  int64_t count = 0;
  PartSeal seal;  // read from a part; written by its output once its frames are
};

// "BEGIN-END/COUNT": the tag that tells a part from any other file.
inline constexpr char kPartTag[] = "lumov_part";

// The encoder settings of `job` as PartIdentity records them.
std::string EncoderSettings(const RenderJob& job);

std::vector<std::pair<std::string, std::string>> PartTags(const PartIdentity& part);
// What places a part in its render, as its kPartTag holds it: the digest of its frames begins with
// it (PartSeal).
std::string PartPlace(const PartIdentity& part);

// The part's identity from its container's tags, its seal among them. Throws UsageError naming
// `path` for a file without the tags a part has.
PartIdentity ReadPartTags(const AVDictionary* tags, const std::string& path);

// The tags that must be the same in every part of one render, each with what it is called in a
// message; the part's range and the input's path, which may differ between machines, are not.
struct SharedTag {
  const char* name;
  const char* what;
};
const std::vector<SharedTag>& SharedTags();

// A y4m file holds no tags: a part written as y4m carries, in a token of its header line, its
// place (K of N) and a digest of what the tags would hold in common with the other parts of its
// render, its length among them. FFmpeg's reader passes over X tokens it does not know.
struct Y4mPart {
  int64_t index = 0;  // K
  int64_t parts = 0;  // N
  std::string digest;
  std::string token;  // as the header line holds it, Y4mPartToken's text
};
std::string Y4mPartToken(const PartIdentity& part, int64_t index, int64_t parts);
// The part a y4m header line names. Throws UsageError naming `path` for a header without it.
Y4mPart ReadY4mPartToken(const std::string& header, const std::string& path);
// The header line without the part's token.
std::string WithoutY4mPartToken(const std::string& header);

}  // namespace lumov::tool
