#include "commands/join.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "ffmpeg/errors.h"
#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/interrupt.h"
#include "ffmpeg/open_input.h"
#include "ffmpeg/takes_codec.h"
#include "input/clip.h"
#include "output/part_seal.h"
#include "output/temporary_file.h"
#include "output/video_output.h"
#include "render/part_identity.h"
#include "render/renderer.h"

namespace lumov::tool {
namespace fs = std::filesystem;
namespace {

constexpr char kY4mMagic[] = "YUV4MPEG2 ";
constexpr char kY4mFrameLine[] = "FRAME\n";  // a frame's header line, as FFmpeg writes it
constexpr int64_t kY4mFrameHeader = sizeof kY4mFrameLine - 1;
// Copied at a time between two looks at whether the user interrupted the join.
constexpr size_t kCopyBlock = 1 << 20;

struct Part {
  std::string path;
  InputFormatPtr format;
  AVStream* stream = nullptr;
  // A y4m file holds no tags, but a token in its first line that names its place and its render.
  bool tagged = false;
  std::string header;  // a y4m file's first line
  Y4mPart y4m;
  PartSeal seal;            // a y4m part's, from its last frame's header line
  int64_t lastFrameAt = 0;  // where a y4m part's last frame's header line begins
  int64_t frameBytes = 0;
  PartIdentity identity;
};

Failure Interruption(const std::string& output) {
  return Failure("interrupted; " + output + " not written");
}

// A part is read twice, once to check it and once to copy it: only a file can be.
void CheckRegularFile(const std::string& path) {
  struct stat found {};
  if (::stat(path.c_str(), &found) != 0)
    throw Failure("cannot read " + path + ": " + std::strerror(errno));
  if (!S_ISREG(found.st_mode))
    throw UsageError("cannot join " + path +
                     ": a part must be a file, read once to check it "
                     "and again to join it (not a pipe, FIFO or device)");
}

Part OpenPart(const std::string& path, bool tagged) {
  Part part;
  part.path = path;
  part.tagged = tagged;
  int result = OpenInput(path, part.format);
  if (result >= 0) result = avformat_find_stream_info(part.format.get(), nullptr);
  if (result < 0) throw Failure("cannot read " + path + ": " + FileError(result));
  const int index = av_find_best_stream(part.format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) throw UsageError("cannot join " + path + ": it holds no video");
  part.stream = part.format->streams[index];
  if (tagged) part.identity = ReadPartTags(part.format->metadata, path);
  return part;
}

std::string TagValue(const Part& part, const char* name) {
  const AVDictionaryEntry* tag = av_dict_get(part.format->metadata, name, nullptr, 0);
  return tag != nullptr ? tag->value : "";
}

void CheckFit(const Part& part, const Part& previous, const Part& first) {
  const AVCodecParameters* a = part.stream->codecpar;
  const AVCodecParameters* b = first.stream->codecpar;
  const bool sameExtra = a->extradata_size == b->extradata_size &&
                         (a->extradata_size == 0 ||
                          std::memcmp(a->extradata, b->extradata, size_t(a->extradata_size)) == 0);
  if (a->codec_id != b->codec_id || a->width != b->width || a->height != b->height ||
      a->format != b->format || !sameExtra) {
    throw UsageError("parts do not fit: " + part.path + " is " + DescribeVideo(a) + ", " +
                     first.path + " " + DescribeVideo(b) +
                     (sameExtra ? "" : " with other encoder settings"));
  }
  if (!part.tagged) return;
  if (part.identity.count != first.identity.count) {
    throw UsageError("parts do not fit: " + part.path + " is a part of a render of " +
                     std::to_string(part.identity.count) + " frames, " + first.path + " of " +
                     std::to_string(first.identity.count));
  }
  for (const SharedTag& tag : SharedTags()) {
    const std::string value = TagValue(part, tag.name);
    const std::string expected = TagValue(first, tag.name);
    if (value != expected) {
      throw UsageError("parts do not fit: " + part.path + " comes from another render than " +
                       first.path + ": " + tag.what + " \"" + value + "\", where " + first.path +
                       " has \"" + expected + "\"");
    }
  }
  const int64_t begin = part.identity.begin;
  const int64_t end = previous.identity.end;
  if (begin > end) {
    throw UsageError("parts do not fit: frames " + std::to_string(end) + " to " +
                     std::to_string(begin - 1) + " are missing between " + previous.path + " and " +
                     part.path);
  }
  if (begin < end) {
    throw UsageError("parts do not fit: frames " + std::to_string(begin) + " to " +
                     std::to_string(end - 1) + " are in both " + previous.path + " and " +
                     part.path);
  }
}

// "part 2 of 3 is" or "parts 2 to 3 of 5 are".
std::string PartsOf(int64_t from, int64_t to, int64_t parts) {
  const std::string of = " of " + std::to_string(parts);
  if (from == to) return "part " + std::to_string(from) + of + " is";
  return "parts " + std::to_string(from) + " to " + std::to_string(to) + of + " are";
}

void CheckY4mFit(const Part& part, const Part& previous, const Part& first) {
  if (part.y4m.digest != first.y4m.digest || part.y4m.parts != first.y4m.parts) {
    throw UsageError("parts do not fit: " + part.path + " comes from another render than " +
                     first.path +
                     " (another input, effect, parameter values, length, settings "
                     "or encoder, or another number of parts)");
  }
  const int64_t index = part.y4m.index;
  const int64_t before = previous.y4m.index;
  if (index > before + 1) {
    throw UsageError("parts do not fit: " + PartsOf(before + 1, index - 1, part.y4m.parts) +
                     " missing between " + previous.path + " and " + part.path);
  }
  if (index == before) {
    throw UsageError("parts do not fit: " + PartsOf(index, index, part.y4m.parts) + " in both " +
                     previous.path + " and " + part.path);
  }
  if (index < before) {
    throw UsageError("parts do not fit: " + part.path + ", part " + std::to_string(index) +
                     ", comes after " + previous.path + ", part " + std::to_string(before) +
                     ": give the parts in order");
  }
}

// The header line a whole render writes, which FFmpeg's muxer makes from what its reader found in
// a part: the parts have their token where FFmpeg writes its XYSCSS one.
std::string WholeY4mHeader(const Part& part) {
  AVFormatContext* allocated = nullptr;
  int result = avformat_alloc_output_context2(&allocated, nullptr, "yuv4mpegpipe", nullptr);
  if (result < 0) throw Failure("cannot write y4m: " + AvError(result));
  OutputFormatPtr muxer(allocated);
  AVStream* stream = avformat_new_stream(muxer.get(), nullptr);
  if (stream == nullptr) throw Failure("out of memory");
  result = avcodec_parameters_copy(stream->codecpar, part.stream->codecpar);
  stream->codecpar->codec_id = AV_CODEC_ID_WRAPPED_AVFRAME;
  stream->codecpar->codec_tag = 0;
  stream->time_base = part.stream->time_base;
  stream->sample_aspect_ratio = part.stream->sample_aspect_ratio;
  std::string header;
  if (result >= 0) result = WriteHeaderToMemory(muxer.get(), &header);
  if (result < 0) throw Failure("cannot write y4m: " + AvError(result));
  return header.substr(0, header.find('\n'));
}

// The stream its tag says the part's render wrote, and every frame of it, whole, read to the end
// and checked against its seal: a part cut short, missing frames, changed or encoded again since,
// or given another part's place is refused.
void CheckFrames(Part& part, const std::string& output) {
  const AVCodecParameters* parameters = part.stream->codecpar;
  bool everyFrameKey = false;
  if (part.tagged) {
    std::string written = TagValue(part, kVideoTag);
    const size_t suffix = written.size() - std::min(written.size(), sizeof kEveryFrameKey - 1);
    everyFrameKey = written.compare(suffix, std::string::npos, kEveryFrameKey) == 0;
    if (everyFrameKey) written.erase(suffix);
    if (written != DescribeVideo(parameters)) {
      throw UsageError("cannot join " + part.path + ": it holds " + DescribeVideo(parameters) +
                       " video where its render wrote " + written + ": it was encoded again");
    }
  }
  FramesDigest digest(part.tagged ? PartPlace(part.identity) : part.y4m.token);
  PacketPtr packet(av_packet_alloc());
  if (!packet) throw Failure("out of memory");
  int64_t frames = 0;
  int64_t frameBytes = 0;
  int result = 0;
  while ((result = av_read_frame(part.format.get(), packet.get())) >= 0) {
    if (Interrupted()) throw Interruption(output);
    if (packet->stream_index == part.stream->index) {
      if (frames == 0 && (packet->flags & AV_PKT_FLAG_KEY) == 0)
        throw UsageError("cannot join " + part.path + ": it does not start with a key frame");
      if (everyFrameKey && (packet->flags & AV_PKT_FLAG_KEY) == 0) {
        throw UsageError("cannot join " + part.path + ": frame " + std::to_string(frames) +
                         " of it is no key frame, where its render made every frame one: it "
                         "was encoded again");
      }
      // A reader marks a packet that the file's end cut short.
      if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0) {
        throw UsageError("cannot join " + part.path + ": frame " + std::to_string(frames) +
                         " of it is cut short");
      }
      digest.Add(*packet);
      frameBytes = packet->size;
      ++frames;
    }
    av_packet_unref(packet.get());
  }
  if (Interrupted()) throw Interruption(output);
  if (result != AVERROR_EOF) throw Failure("cannot read " + part.path + ": " + AvError(result));
  int64_t expected = part.identity.end - part.identity.begin;
  std::string range = " (frames " + std::to_string(part.identity.begin) + " to " +
                      std::to_string(part.identity.end - 1) + ")";
  PartSeal found = digest.Seal(part.identity.seal.stream);
  if (!part.tagged) {
    // Every part of a render holds a frame at least.
    if (frames == 0) throw UsageError("cannot join " + part.path + ": it holds no frames");
    // The y4m reader passes over a frame cut short at the end without a word. The frames have
    // FFmpeg's header line, the last one the part's seal.
    const int64_t lastAt =
        int64_t(part.header.size()) + 1 + (frames - 1) * (kY4mFrameHeader + frameBytes);
    const std::string lastHeader = Y4mFrameHeaderAt(part.path, lastAt);
    const auto size = int64_t(fs::file_size(part.path));
    const int64_t whole = lastAt + int64_t(lastHeader.size()) + 1 + frameBytes;
    if (lastHeader.empty() || size != whole) {
      throw UsageError("cannot join " + part.path + ": it ends " + std::to_string(size - whole) +
                       " bytes into frame " + std::to_string(frames) + ", cut short");
    }
    part.seal = ReadY4mSeal(lastHeader);
    part.lastFrameAt = lastAt;
    part.frameBytes = frameBytes;
    if (part.seal.frames == 0) {
      throw UsageError("cannot join " + part.path + ": it ends after " + std::to_string(frames) +
                       (frames == 1 ? " frame" : " frames") +
                       " without the mark its render gave its last frame: frames are missing "
                       "at its end");
    }
    expected = part.seal.frames;
    range.clear();
    found = ShortenedForY4m(digest.Seal(""));
    found.stream = part.seal.stream;
  }
  if (frames != expected) {
    throw UsageError("cannot join " + part.path + ": it holds " + std::to_string(frames) +
                     (frames == 1 ? " frame" : " frames") + " where its render wrote " +
                     std::to_string(expected) + range);
  }
  const PartSeal& sealed = part.tagged ? part.identity.seal : part.seal;
  if (found.frames != sealed.frames || found.digest != sealed.digest) {
    throw UsageError("cannot join " + part.path +
                     ": its frames are not those its render wrote there (changed since, or the "
                     "part given another place)");
  }
}

// The input the parts were rendered from, found where it was or where `given` says, and checked
// by its video packets to be what the parts read; opened for what the whole render writes beside
// the pictures.
std::unique_ptr<Clip> OpenInputOf(const PartIdentity& identity, const std::string& given) {
  const std::string path = given.empty() ? identity.input : given;
  struct stat found {};
  // An image sequence is named by its pattern, which is no file.
  if (!IsFramePattern(fs::path(path).filename().string())) {
    if (::stat(path.c_str(), &found) != 0) {
      const std::string hint =
          given.empty() ? " (give its place on this machine with -i INPUT)" : std::string();
      throw Failure("cannot join: the parts were rendered from " + identity.input +
                    ", which the join needs for what the whole render keeps besides the "
                    "pictures: " +
                    path + ": " + std::strerror(errno) + hint);
    }
    if (!S_ISREG(found.st_mode))
      throw UsageError("cannot join: " + path + ", the input, is not a file");
  }
  InputSettings settings;
  settings.autorotate = identity.autorotate;
  settings.digestContent = true;
  std::unique_ptr<Clip> clip = OpenClip(path, ClipAccess::Sequential, settings);
  if (const std::string read = clip->ContentDigest(); read != identity.inputContent) {
    throw UsageError("cannot join: " + path + " is not the input the parts were rendered from (" +
                     read + "; the parts' input " + identity.input + ": " + identity.inputContent +
                     ")");
  }
  return clip;
}

// Parts of a stream, which the join does not read, are of one stream when they read the same
// packets from its start.
void CheckSameStream(const std::vector<Part>& parts) {
  const Part& first = parts.front();
  const auto stream = [](const Part& part) {
    return part.tagged ? part.identity.seal.stream : part.seal.stream;
  };
  for (const Part& part : parts) {
    if (stream(part) != stream(first)) {
      throw UsageError("parts do not fit: " + part.path +
                       " was rendered from another stream than " + first.path +
                       " (the packets the stream begins with differ)");
    }
  }
}

// A y4m file is one header line and its frames: the parts' frames follow the whole render's header,
// each part's last one with FFmpeg's header line in place of the one that holds the part's seal.
void WriteY4m(const std::vector<Part>& parts, const std::string& output) {
  const std::string wholeHeader = WholeY4mHeader(parts.front());
  const fs::path destination = FollowLinks(output);
  struct stat existing {};
  const bool direct = ::stat(destination.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode);
  if (direct && S_ISDIR(existing.st_mode))
    throw Failure("cannot write " + output + ": it is a directory");
  TemporaryFile temporary;
  if (!direct && !temporary.CreateFile(destination))
    throw Failure("cannot write " + output + ": " + std::strerror(errno));
  const fs::path target = direct ? destination : temporary.Path();
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (Interrupted()) throw Interruption(output);
  if (!out) throw Failure("cannot write " + output + ": " + std::strerror(errno));
  std::vector<char> block(kCopyBlock);
  const auto copy = [&](std::ifstream& in, int64_t bytes, const std::string& path) {
    while (bytes > 0) {
      if (Interrupted()) throw Interruption(output);
      const auto piece = std::streamsize(std::min<int64_t>(bytes, int64_t(block.size())));
      if (!in.read(block.data(), piece))
        throw Failure("cannot read " + path + ": " + std::strerror(errno));
      out.write(block.data(), piece);
      bytes -= piece;
    }
  };
  out << wholeHeader << '\n';
  for (const Part& part : parts) {
    std::ifstream in(part.path, std::ios::binary);
    const auto frames = int64_t(part.header.size()) + 1;
    in.seekg(frames);
    if (!in) throw Failure("cannot read " + part.path + ": " + std::strerror(errno));
    copy(in, part.lastFrameAt - frames, part.path);
    out << kY4mFrameLine;
    in.seekg(int64_t(fs::file_size(part.path)) - part.frameBytes);
    copy(in, part.frameBytes, part.path);
  }
  out.close();
  if (!out) throw Failure("cannot write " + output + ": " + std::strerror(errno));
  if (direct) return;
  std::error_code error;
  temporary.Keep(destination, error);
  if (error) throw Failure("cannot write " + output + ": " + error.message());
}

// The parts' packets as they are, with what the whole render writes besides the pictures.
void WriteJoined(const std::vector<Part>& checked, const std::string& output,
                 const std::string& given, bool quiet) {
  const PartIdentity& identity = checked.front().identity;
  RenderJob job;
  job.output = output;
  job.audio = identity.audio;
  job.autorotate = identity.autorotate;
  job.fields = identity.fields;
  std::unique_ptr<Clip> clip;
  std::unique_ptr<SideStreams> sideStreams;
  if (!identity.inputContent.empty()) {
    job.input = given.empty() ? identity.input : given;
    clip = OpenInputOf(identity, given);
    if (clip->FrameCount() < identity.first + identity.count) {
      throw Failure("cannot join: " + job.input + " has " + std::to_string(clip->FrameCount()) +
                    " frames, fewer than the render read");
    }
    sideStreams =
        SideStreamsFor(job, *clip, identity.playsBackwards, identity.first, identity.count);
  }

  // Read again, from the start, now that they are known to be whole.
  std::vector<Part> parts;
  for (const Part& part : checked) parts.push_back(OpenPart(part.path, true));
  OutputSettings settings;
  settings.rate = identity.rate;
  settings.companion = sideStreams.get();
  settings.copied = parts.front().stream;
  VideoOutput joined(output, settings);
  if (!quiet && sideStreams) {
    for (const std::string& note : sideStreams->Notes())
      std::fprintf(stderr, "lumov: %s\n", note.c_str());
  }
  // Each part's pictures carry their times in the whole render. Each part's encoder starts its
  // decoding times before its first picture's, as far back as the pictures that follow are apart:
  // where a frame is missing after a part's start, that reaches the times of the part before. They
  // go on from there instead, still before the pictures' times.
  PacketPtr packet(av_packet_alloc());
  if (!packet) throw Failure("out of memory");
  int64_t lastDts = AV_NOPTS_VALUE;
  AVRational lastTimeBase{1, 1};
  for (Part& part : parts) {
    const AVRational timeBase = part.stream->time_base;
    int result = 0;
    while ((result = av_read_frame(part.format.get(), packet.get())) >= 0) {
      if (Interrupted()) throw Interruption(output);
      if (packet->stream_index != part.stream->index) {
        av_packet_unref(packet.get());
        continue;
      }
      if (packet->dts != AV_NOPTS_VALUE && lastDts != AV_NOPTS_VALUE &&
          av_compare_ts(packet->dts, timeBase, lastDts, lastTimeBase) <= 0)
        packet->dts = av_rescale_q_rnd(lastDts, lastTimeBase, timeBase, AV_ROUND_DOWN) + 1;
      if (packet->dts != AV_NOPTS_VALUE) {
        lastDts = packet->dts;
        lastTimeBase = timeBase;
      }
      joined.WriteCopied(packet.get(), part.stream->time_base);
      av_packet_unref(packet.get());
    }
    if (Interrupted()) throw Interruption(output);
    if (result != AVERROR_EOF) throw Failure("cannot read " + part.path + ": " + AvError(result));
  }
  joined.Finish();
}

// Outputs whose format writes files of its own cannot be written beside and put in place whole.
void CheckOutput(const AVOutputFormat* format, const std::string& output) {
  if ((format->flags & AVFMT_NOFILE) == 0) return;
  if (std::strcmp(format->name, "image2") == 0) {
    throw UsageError("cannot join into " + output +
                     ": a join writes one video file, not pictures (the parts of a %d sequence "
                     "need no join: their pictures keep their numbers in the whole)");
  }
  throw UsageError("cannot join into " + output + ": the " + format->name +
                   " format writes files of its own, which a join cannot put in place whole");
}

// The join itself; Join tells an interruption apart from the failure it caused.
void JoinParts(const std::vector<std::string>& paths, const std::string& output,
               const std::string& input, bool quiet) {
  const AVOutputFormat* format = av_guess_format(nullptr, output.c_str(), nullptr);
  if (format == nullptr) throw UsageError("cannot tell the output format from \"" + output + "\"");
  CheckOutput(format, output);
  const bool y4m = std::strcmp(format->name, "yuv4mpegpipe") == 0;
  std::vector<Part> parts;
  for (const std::string& path : paths) {
    CheckRegularFile(path);
    std::string header;
    Y4mPart token;
    if (y4m) {
      std::ifstream in(path, std::ios::binary);
      if (!in || !std::getline(in, header) || header.rfind(kY4mMagic, 0) != 0)
        throw UsageError("cannot join " + path + ": not a y4m file");
      token = ReadY4mPartToken(header, path);
      const std::string pictures = WithoutY4mPartToken(header);
      if (const std::string first =
              parts.empty() ? pictures : WithoutY4mPartToken(parts.front().header);
          pictures != first) {
        throw UsageError("parts do not fit: " + path + " has \"" + pictures + "\", " +
                         parts.front().path + " \"" + first + "\"");
      }
    }
    parts.push_back(OpenPart(path, !y4m));
    Part& part = parts.back();
    part.header = header;
    part.y4m = token;
    if (!part.tagged) {
      if (parts.size() == 1 && token.index != 1) {
        throw UsageError("parts do not fit: " + PartsOf(1, token.index - 1, token.parts) +
                         " missing before " + part.path);
      }
      if (parts.size() > 1) CheckY4mFit(part, parts[parts.size() - 2], parts.front());
      continue;
    }
    if (parts.size() == 1 && part.identity.begin != 0) {
      throw UsageError("parts do not fit: frames 0 to " + std::to_string(part.identity.begin - 1) +
                       " are missing before " + part.path);
    }
    if (parts.size() > 1) CheckFit(part, parts[parts.size() - 2], parts.front());
  }
  const Part& last = parts.back();
  if (!last.tagged && last.y4m.index != last.y4m.parts) {
    throw UsageError(
        "parts do not fit: " + PartsOf(last.y4m.index + 1, last.y4m.parts, last.y4m.parts) +
        " missing after " + last.path);
  }
  if (last.tagged && last.identity.end != last.identity.count) {
    throw UsageError("parts do not fit: frames " + std::to_string(last.identity.end) + " to " +
                     std::to_string(last.identity.count - 1) + " are missing after " + last.path);
  }
  // The parts' pictures are copied as they are, which the output's format must hold.
  if (const AVCodecParameters* video = parts.front().stream->codecpar;
      !y4m && !TakesCodec(format, video)) {
    const std::string own = fs::path(parts.front().path).extension().string();
    throw UsageError("cannot join into " + output + ": " +
                     (format->video_codec == AV_CODEC_ID_NONE
                          ? std::string("the ") + format->name + " format holds no video"
                          : std::string(format->name) + " files cannot hold the parts' " +
                                avcodec_get_name(video->codec_id) + " video") +
                     "; join into the parts' own format (" + own + ")");
  }
  for (Part& part : parts) CheckFrames(part, output);
  CheckSameStream(parts);
  if (y4m) {
    WriteY4m(parts, output);
  } else {
    WriteJoined(parts, output, input, quiet);
  }
}

}  // namespace

void Join(const std::vector<std::string>& paths, const std::string& output,
          const std::string& input, bool quiet) {
  try {
    JoinParts(paths, output, input, quiet);
  } catch (const std::exception&) {
    // A read or write that the signal broke off fails for that reason, whatever it says.
    if (Interrupted()) throw Interruption(output);
    throw;
  }
  if (!quiet) std::fprintf(stderr, "lumov: wrote %s (%zu parts)\n", output.c_str(), paths.size());
}

}  // namespace lumov::tool
