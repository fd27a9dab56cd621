/*
 * Writes and reads what a part records of its render. PartTags turns a PartIdentity into container
 * tags, ReadPartTags parses them back and refuses anything malformed, and SharedTags names the
 * tags every part of one render must agree on. A y4m part carries no tags, so Y4mPartToken puts
 * its place and a short SHA-256 digest of the shared tags into the header line instead.
 * ReadY4mPartToken parses that token back, and WithoutY4mPartToken strips it. Modes go out and
 * come back through the same name tables.
 */
#include "render/part_identity.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "ffmpeg/errors.h"
#include "output/video_output.h"

namespace lumov::tool {
namespace {

// ReadPartTags requires each of these tags except kInputContentTag, so renaming one makes parts
// written under the old name fail to join.
constexpr char kInputTag[] = "lumov_input";
constexpr char kInputContentTag[] = "lumov_input_content";
constexpr char kEffectTag[] = "lumov_effect";
constexpr char kPlaysBackwardsTag[] = "lumov_plays_backwards";
constexpr char kParametersTag[] = "lumov_parameters";
constexpr char kFirstFrameTag[] = "lumov_first_frame";
constexpr char kRateTag[] = "lumov_frame_rate";
constexpr char kAudioTag[] = "lumov_audio";
constexpr char kAutorotateTag[] = "lumov_autorotate";
constexpr char kFieldsTag[] = "lumov_fields";
constexpr char kDepthTag[] = "lumov_depth";
constexpr char kEncoderTag[] = "lumov_encoder";

// " Xlumov=K/N:DIGEST": the header line that FFmpeg's reader takes is short (at most 95
// characters), so the token is too, with a digest of 40 bits, enough to tell renders apart.
constexpr char kY4mToken[] = " Xlumov=";
// 5 bytes are 10 hex characters: the width that %10[0-9a-f] in ReadY4mPartToken reads, and the
// length it demands.
constexpr size_t kY4mDigestBytes = 5;

// NameOf and ModeOf search the same table, so every name written here reads back as its mode.
const std::pair<AudioMode, const char*> kAudioNames[] = {{AudioMode::Auto, "auto"},
                                                         {AudioMode::Copy, "copy"},
                                                         {AudioMode::Reverse, "reverse"},
                                                         {AudioMode::None, "none"}};
const std::pair<FieldsMode, const char*> kFieldsNames[] = {{FieldsMode::Auto, "auto"},
                                                           {FieldsMode::Progressive, "progressive"},
                                                           {FieldsMode::TopFieldFirst, "tff"},
                                                           {FieldsMode::BottomFieldFirst, "bff"}};

// A mode absent from the table is written as "?", which ModeOf then refuses when the part is read.
template <typename Mode, size_t N>
const char* NameOf(const std::pair<Mode, const char*> (&names)[N], Mode mode) {
  for (const auto& [value, name] : names) {
    if (value == mode) return name;
  }
  return "?";
}

template <typename Mode, size_t N>
bool ModeOf(const std::pair<Mode, const char*> (&names)[N], const std::string& name, Mode* mode) {
  for (const auto& [value, text] : names) {
    if (name == text) {
      *mode = value;
      return true;
    }
  }
  return false;
}

// Everything the parts of one render share, the count of its frames among it.
std::string Y4mDigest(const PartIdentity& part) {
  // The count goes in first, so renders of different lengths get different digests even when every
  // tag matches. kPartTag is left out because its range differs from part to part, and kInputTag
  // because the path may differ between machines.
  std::string shared = "count=" + std::to_string(part.count) + "\n";
  for (const auto& [name, value] : PartTags(part)) {
    if (name != kPartTag && name != kInputTag) shared += name + "=" + value + "\n";
  }
  const std::string digest =
      Sha256Hex(reinterpret_cast<const uint8_t*>(shared.data()), shared.size());
  // The first 10 hex characters, 40 bits, which is what ReadY4mPartToken accepts.
  return digest.substr(0, 2 * kY4mDigestBytes);
}

}  // namespace

// For example, an empty codec with crf "18" gives "codec by extension, crf 18". Options follow in
// the order their container yields them.
std::string EncoderSettings(const RenderJob& job) {
  const EncoderChoice& encoder = job.encoder;
  std::string text = "codec " + (encoder.codec.empty() ? "by extension" : encoder.codec);
  if (!encoder.crf.empty()) text += ", crf " + encoder.crf;
  if (!encoder.preset.empty()) text += ", preset " + encoder.preset;
  if (!encoder.pixelFormat.empty()) text += ", pix-fmt " + encoder.pixelFormat;
  for (const auto& [key, value] : encoder.options) text += ", " + key + "=" + value;
  if (!job.format.empty()) text += ", format " + job.format;
  return text;
}

// Y4mDigest walks this list, so adding or changing a tag here also changes the digest in every y4m
// part's token.
std::vector<std::pair<std::string, std::string>> PartTags(const PartIdentity& part) {
  return {{kPartTag, PartPlace(part)},
          {kInputTag, part.input},
          {kInputContentTag, part.inputContent},
          {kEffectTag, part.effect},
          {kPlaysBackwardsTag, part.playsBackwards ? "yes" : "no"},
          {kParametersTag, part.parameters},
          {kFirstFrameTag, std::to_string(part.first)},
          {kRateTag, std::to_string(part.rate.num) + "/" + std::to_string(part.rate.den)},
          {kAudioTag, NameOf(kAudioNames, part.audio)},
          {kAutorotateTag, part.autorotate ? "on" : "off"},
          {kFieldsTag, NameOf(kFieldsNames, part.fields)},
          {kDepthTag, std::to_string(part.depth)},
          {kEncoderTag, part.encoder}};
}

// For example, begin 100, end 200 and count 300 give "100-200/300", which ReadPartTags parses with
// "%lld-%lld/%lld".
std::string PartPlace(const PartIdentity& part) {
  return std::to_string(part.begin) + "-" + std::to_string(part.end) + "/" +
         std::to_string(part.count);
}

const std::vector<SharedTag>& SharedTags() {
  static const std::vector<SharedTag> tags = {
      {kInputContentTag, "input"},    {kEffectTag, "effect"},
      {kParametersTag, "parameters"}, {kFirstFrameTag, "first frame (--frames)"},
      {kAudioTag, "--audio"},         {kAutorotateTag, "autorotation"},
      {kFieldsTag, "--fields"},       {kDepthTag, "--depth"},
      {kRateTag, "frame rate"},       {kEncoderTag, "encoder"},
      {kVideoTag, "video"},
  };
  return tags;
}

// For example, index 2 of 4 gives " Xlumov=2/4:" followed by 10 hex digits. The leading space
// separates the token from the header's previous one.
std::string Y4mPartToken(const PartIdentity& part, int64_t index, int64_t parts) {
  return kY4mToken + std::to_string(index) + "/" + std::to_string(parts) + ":" + Y4mDigest(part);
}

Y4mPart ReadY4mPartToken(const std::string& header, const std::string& path) {
  const size_t start = header.find(kY4mToken);
  long long index = 0;
  long long parts = 0;
  char digest[2 * kY4mDigestBytes + 1] = {};
  char rest = 0;
  // The %c after the digest catches what follows it. Only a space (another token) or nothing (the
  // line's end, rest stays 0) is allowed. The strlen test refuses a digest shorter than 10
  // characters, since the field width only caps it. The index must lie between 1 and parts.
  if (start == std::string::npos ||
      std::sscanf(header.c_str() + start + sizeof kY4mToken - 1, "%lld/%lld:%10[0-9a-f]%c", &index,
                  &parts, digest, &rest) < 3 ||
      (rest != 0 && rest != ' ') || index < 1 || index > parts ||
      std::strlen(digest) != 2 * kY4mDigestBytes) {
    throw UsageError("cannot join " + path + ": it is not a part that lumov render --part wrote");
  }
  // The search starts after the token's own leading space. When no space follows, substr with npos
  // takes the rest of the header.
  const size_t end = header.find(' ', start + 1);
  return {index, parts, digest, header.substr(start, end == std::string::npos ? end : end - start)};
}

std::string WithoutY4mPartToken(const std::string& header) {
  const size_t start = header.find(kY4mToken);
  if (start == std::string::npos) return header;
  const size_t end = header.find(' ', start + 1);
  // For example, "W640 Xlumov=1/2:0123456789 H480" becomes "W640 H480". The space after the token
  // stays as the separator.
  return header.substr(0, start) + (end == std::string::npos ? "" : header.substr(end));
}

PartIdentity ReadPartTags(const AVDictionary* tags, const std::string& path) {
  // Each rejection throws this same message, whatever tag was missing or malformed.
  const auto refuse = [&]() {
    return UsageError("cannot join " + path + ": it is not a part that lumov render --part wrote");
  };
  const auto text = [&](const char* name) {
    const AVDictionaryEntry* tag = av_dict_get(tags, name, nullptr, 0);
    if (tag == nullptr) throw refuse();
    return std::string(tag->value);
  };
  PartIdentity part;
  long long begin = 0;
  long long end = 0;
  long long count = 0;
  char rest = 0;
  // A character after the count fills `rest` and makes four conversions, which is refused. So is
  // an empty or reversed range: "0-100/300" passes, while "100-100/300" and "0-400/300" do not.
  if (std::sscanf(text(kPartTag).c_str(), "%lld-%lld/%lld%c", &begin, &end, &count, &rest) != 3 ||
      begin < 0 || end <= begin || end > count)
    throw refuse();
  part.begin = begin;
  part.end = end;
  part.count = count;
  part.input = text(kInputTag);
  const AVDictionaryEntry* inputContent = av_dict_get(tags, kInputContentTag, nullptr, 0);
  // The only optional tag: a missing one reads as empty, as for a part of a stream.
  part.inputContent = inputContent != nullptr ? inputContent->value : "";
  part.seal = ReadSealTag(text(kSealTag), path);
  part.effect = text(kEffectTag);
  part.parameters = text(kParametersTag);
  part.encoder = text(kEncoderTag);
  long long first = 0;
  int depth = 0;
  const std::string autorotate = text(kAutorotateTag);
  const std::string playsBackwards = text(kPlaysBackwardsTag);
  // The same trailing %c test applies to each number. The rate must be positive in both terms, and
  // the booleans must be spelled exactly as PartTags writes them.
  if (std::sscanf(text(kFirstFrameTag).c_str(), "%lld%c", &first, &rest) != 1 || first < 0 ||
      std::sscanf(text(kDepthTag).c_str(), "%d%c", &depth, &rest) != 1 ||
      std::sscanf(text(kRateTag).c_str(), "%d/%d%c", &part.rate.num, &part.rate.den, &rest) != 2 ||
      part.rate.num <= 0 || part.rate.den <= 0 ||
      !ModeOf(kAudioNames, text(kAudioTag), &part.audio) ||
      !ModeOf(kFieldsNames, text(kFieldsTag), &part.fields) ||
      (autorotate != "on" && autorotate != "off") ||
      (playsBackwards != "yes" && playsBackwards != "no"))
    throw refuse();
  part.first = first;
  part.depth = depth;
  part.autorotate = autorotate == "on";
  part.playsBackwards = playsBackwards == "yes";
  return part;
}

}  // namespace lumov::tool
