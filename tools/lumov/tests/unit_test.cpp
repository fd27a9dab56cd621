// The tool's pure parts, each a table of cases: the command line, the frames and parts a render
// reads and writes, the token that names a y4m part, the index of a file's frames, what becomes of
// each of its other streams, and the values of key-framed parameters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/options.h"
#include "effect/parameter_values.h"
#include "ffmpeg/errors.h"
#include "ffmpeg/frame_times.h"
#include "ffmpeg/video_format.h"
#include "input/media_index.h"
#include "output/part_seal.h"
#include "render/frame_plan.h"
#include "render/part_identity.h"
#include "streams/stream_plan.h"

namespace lumov::tool {
namespace {

// ParseOptions takes argc and argv as main receives them, so the program name goes first. The name
// is inserted before any pointers are taken, because growing the vector can move its strings and
// leave earlier c_str() pointers dangling. The pointers borrow from `arguments`, which outlives
// the call.
Options Parse(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "lumov");
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  return ParseOptions(int(argv.size()), argv.data());
}

// The message a command line is refused with; empty when it is taken.
std::string Refusal(const std::vector<std::string>& arguments) {
  // Only UsageError is turned into a message. Any other exception escapes and fails the calling
  // test, so a refusal of the wrong kind is not mistaken for a taken line.
  try {
    Parse(arguments);
    return "";
  } catch (const UsageError& error) {
    return error.what();
  }
}

TEST(LumovOptions, CommandLinesTakenSetTheRenderJob) {
  // The line mixes short and long forms, `--output=VALUE` and values in the next argument. It
  // repeats -p, --frames and --encoder-option to show which options gather and which replace. The
  // -q before the command reaches the job too, as the quiet check at the end shows.
  const Options render = Parse({"-q",
                                "render",
                                "mirror",
                                "-i",
                                "in.mp4",
                                "--output=out.mkv",
                                "-p",
                                "A=1",
                                "-p",
                                "B=2@0,3@9",
                                "--frames",
                                "5:",
                                "--frames",
                                ":7",
                                "--depth",
                                "24",
                                "--fields",
                                "bff",
                                "--audio",
                                "none",
                                "--no-autorotate",
                                "--max-frame-size",
                                "640x480:2M",
                                "--strict",
                                "--codec",
                                "libx264",
                                "--crf",
                                "18.5",
                                "--preset",
                                "fast",
                                "--pix-fmt",
                                "yuv444p",
                                "--encoder-option",
                                "g=50",
                                "--encoder-option",
                                "bf=0",
                                "--part",
                                "2/3",
                                "--log",
                                "logs",
                                "--format",
                                "matroska"});
  EXPECT_EQ(render.command, Command::Render);
  EXPECT_EQ(render.effect, "mirror");
  const RenderJob& job = render.render;
  EXPECT_EQ(job.input, "in.mp4");
  EXPECT_EQ(job.output, "out.mkv");
  EXPECT_EQ(job.parameters, (std::vector<std::string>{"A=1", "B=2@0,3@9"}));
  // A range given again replaces the earlier one.
  EXPECT_EQ(job.first, std::nullopt);
  EXPECT_EQ(job.last, 7);
  EXPECT_EQ(job.depth, 24);
  EXPECT_EQ(job.fields, FieldsMode::BottomFieldFirst);
  EXPECT_EQ(job.audio, AudioMode::None);
  EXPECT_FALSE(job.autorotate);
  EXPECT_EQ(job.inputSettings.limit.width, 640);
  EXPECT_EQ(job.inputSettings.limit.height, 480);
  // "2M" is read in binary units: 2 << 20 = 2097152 bytes.
  EXPECT_EQ(job.inputSettings.limit.bytes, 2 << 20);
  EXPECT_TRUE(job.inputSettings.strict);
  EXPECT_EQ(job.encoder.codec, "libx264");
  // The CRF is kept as the text given, "18.5", though a value that is no number is refused (see
  // the refusal cases).
  EXPECT_EQ(job.encoder.crf, "18.5");
  EXPECT_EQ(job.encoder.preset, "fast");
  EXPECT_EQ(job.encoder.pixelFormat, "yuv444p");
  // Encoder options keep the order they were given in, as key/value pairs split at the first "=".
  const std::vector<std::pair<std::string, std::string>> encoderOptions = {{"g", "50"},
                                                                           {"bf", "0"}};
  EXPECT_EQ(job.encoder.options, encoderOptions);
  // K of --part K/N counts from 1, so "2/3" is the second of three parts.
  EXPECT_EQ(job.partIndex, 2);
  EXPECT_EQ(job.partCount, 3);
  EXPECT_EQ(job.logDirectory, "logs");
  EXPECT_EQ(job.format, "matroska");
  EXPECT_TRUE(render.quiet && job.quiet);

  // Words after join are the parts, in order. -i and -o are taken by join as well and land in the
  // same RenderJob fields as for render. --plugins is taken outside render too.
  const Options join = Parse(
      {"join", "a.mkv", "b.mkv", "-o", "all.mkv", "--plugins", "dir", "-i", "/elsewhere/in.mp4"});
  EXPECT_EQ(join.command, Command::Join);
  EXPECT_EQ(join.parts, (std::vector<std::string>{"a.mkv", "b.mkv"}));
  EXPECT_EQ(join.render.output, "all.mkv");
  EXPECT_EQ(join.render.input, "/elsewhere/in.mp4");
  EXPECT_EQ(join.plugins, "dir");
  EXPECT_EQ(Parse({"demo", "here", "--verbose"}).demoDirectory, "here");
  // Help and the version win over whatever else the line holds.
  EXPECT_EQ(Parse({"render", "--help", "--bogus"}).command, Command::Help);
  EXPECT_EQ(Parse({"--version", "nonsense"}).command, Command::Version);
  // An empty command line asks for help rather than being refused.
  EXPECT_EQ(Parse({}).command, Command::Help);
}

TEST(LumovOptions, CommandLinesRefusedSayWhy) {
  // Messages are compared character for character, so any change of wording in the parser must be
  // made here too. The value is echoed between the option and the colon, which is why ":" gives
  // "--frames ::". "--" ends the options, so "-x" after it is a stray argument. "--codec=" gives
  // an empty value instead of taking the next argument.
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"render", "Mirror", "-i", "a.mp4"}, "render needs an output: -o OUTPUT"},
      {{"render", "Mirror", "-o", "a.mp4"}, "render needs an input: -i INPUT"},
      {{"render"}, "render needs an EFFECT (lumov list shows them)"},
      {{"info", "Mirror", "--", "-x"}, "unexpected argument \"-x\""},
      {{"frobnicate"}, "unknown command \"frobnicate\" (commands: list, info, render, join, demo)"},
      {{"list", "--bogus"}, "unknown option --bogus (lumov --help lists them)"},
      {{"list", "-p", "A=1"}, "-p belongs to lumov render"},
      {{"info", "Mirror", "--strict"}, "--strict belongs to lumov render"},
      {{"join", "a.mkv"}, "join needs an output: -o OUTPUT"},
      {{"join", "-o", "x.mkv"}, "join needs the parts: lumov join PART... -o OUTPUT"},
      {{"render", "M", "-i", "a", "-o", "b", "--depth"}, "--depth needs a value"},
      {{"render", "M", "-i", "a", "-o", "b", "--depth", "16"}, "--depth 16: expected 24 or 32"},
      {{"render", "M", "-i", "a", "-o", "b", "--fields", "odd"},
       "--fields odd: expected auto, progressive, tff or bff"},
      {{"render", "M", "-i", "a", "-o", "b", "--audio", "loud"},
       "--audio loud: expected copy, reverse or none"},
      {{"render", "M", "-i", "a", "-o", "b", "--frames", "9:3"},
       "--frames 9:3: FIRST comes after LAST"},
      {{"render", "M", "-i", "a", "-o", "b", "--frames", ":"},
       "--frames :: expected FIRST:LAST, FIRST:, :LAST or one frame"},
      {{"render", "M", "-i", "a", "-o", "b", "--frames", "-1"},
       "--frames -1: expected FIRST:LAST, FIRST:, :LAST or one frame"},
      {{"render", "M", "-i", "a", "-o", "b", "--part", "3/2"}, "--part 3/2: K must be from 1 to N"},
      {{"render", "M", "-i", "a", "-o", "b", "--part", "2"}, "--part 2: expected K/N, such as 2/8"},
      {{"render", "M", "-i", "a", "-o", "b", "--crf", "fast"},
       "--crf fast: expected a number, such as 23"},
      {{"render", "M", "-i", "a", "-o", "b", "--codec="}, "--codec needs a name"},
      {{"render", "M", "-i", "a", "-o", "b", "--encoder-option", "=1"},
       "--encoder-option =1: expected KEY=VALUE"},
      {{"render", "M", "-i", "a", "-o", "b", "--max-frame-size", "640"},
       "--max-frame-size 640: expected WIDTHxHEIGHT or WIDTHxHEIGHT:BYTES"},
      {{"render", "M", "-i", "a", "-o", "b", "--log="}, "--log needs a directory"},
      {{"render", "M", "-i", "a", "-o", "b", "--format="},
       "--format needs a format name (ffmpeg -muxers lists them)"},
  };
  // The arguments are joined with spaces only to say which case failed.
  for (const auto& [arguments, message] : cases) {
    std::string line;
    for (const std::string& argument : arguments) line += argument + " ";
    EXPECT_EQ(Refusal(arguments), message) << line;
  }
}

// FramePlan holds first and count for the selected frames, and begin and end for this part's
// half-open range of offsets within them. For part K of N, begin = (K - 1) * count / N and end = K
// * count / N. With 10 frames and N = 4 that gives 0, 2, 5, 7 and 10 (30 / 4 = 7.5 floors to 7).
// The 2147483647 cases keep that product under 2^63: 2147483646 * 2147483647 is about 4.6e18.
TEST(LumovFramePlan, FramesAndPartsOfARender) {
  const struct {
    FrameSelection selection;
    int64_t total;
    FramePlan plan;
  } cases[] = {
      {{}, 100, {0, 100, 0, 100}},
      {{10, 19}, 100, {10, 10, 0, 10}},
      {{95, {}}, 100, {95, 5, 0, 5}},
      {{{}, 0}, 100, {0, 1, 0, 1}},
      // Parts split the frames as evenly as whole frames allow, the later ones taking the rest.
      {{{}, {}, 1, 3}, 10, {0, 10, 0, 3}},
      {{{}, {}, 2, 3}, 10, {0, 10, 3, 6}},
      {{{}, {}, 3, 3}, 10, {0, 10, 6, 10}},
      {{{}, {}, 4, 4}, 4, {0, 4, 3, 4}},
      // A count that N does not divide: (K - 1) * count / N, not (K - 1) * (count / N).
      {{{}, {}, 1, 4}, 10, {0, 10, 0, 2}},
      {{{}, {}, 2, 4}, 10, {0, 10, 2, 5}},
      {{{}, {}, 3, 4}, 10, {0, 10, 5, 7}},
      {{{}, {}, 4, 4}, 10, {0, 10, 7, 10}},
      {{{}, {}, 31, 31}, 31, {0, 31, 30, 31}},
      // The largest counts stay within 64 bits.
      {{{}, {}, 2147483647, 2147483647}, 2147483647, {0, 2147483647, 2147483646, 2147483647}},
      {{{}, {}, 1073741824, 2147483647}, 2147483647, {0, 2147483647, 1073741823, 1073741824}},
      // A stream: as long as --frames says, else known at its end.
      {{}, kUnknownFrameCount, {0, kUnknownFrameCount, 0, kUnknownFrameCount}},
      {{5, 9}, kUnknownFrameCount, {5, 5, 0, 5}},
      {{5, 9, 2, 5}, kUnknownFrameCount, {5, 5, 1, 2}},
  };
  for (const auto& [selection, total, expected] : cases) {
    // "in.mp4" is only the name the refusals quote. With an unknown total, a closed range such as
    // {5, 9} still gives a count of 5, and part 2/5 of it is offsets 1 to 2.
    const FramePlan plan = PlanFrames(selection, total, "in.mp4");
    EXPECT_EQ(plan.first, expected.first) << total;
    EXPECT_EQ(plan.count, expected.count) << total;
    EXPECT_EQ(plan.begin, expected.begin) << total;
    EXPECT_EQ(plan.end, expected.end) << total;
  }
}

// A y4m part names its place and a digest of all its render shares with the other parts, its
// input's path (which differs between machines) left out; a line without such a token is no part.
TEST(LumovPartIdentity, AY4mPartTokenNamesItsPlaceAndItsRender) {
  // The fields set here are hashed into the token's digest. The checks below show that the input
  // path and the part's place are left out, while the frame count and the parameters are kept in.
  PartIdentity part;
  part.input = "/home/a/in.mp4";
  part.inputContent = "9 packets, SHA-256 00";
  part.effect = "Mirror";
  part.parameters = "Vertical type=0";
  part.rate = {25, 1};
  part.count = 9;
  const std::string line = "YUV4MPEG2 W4 H4 F25:1 Ip A0:0 C420jpeg";
  // The token is put between the standard tags and a later X tag. Reading it back shows it is
  // found wherever it stands, and that removing it leaves the other tags untouched.
  const std::string header = line + Y4mPartToken(part, 2, 3) + " XCOLORRANGE=LIMITED";
  const Y4mPart read = ReadY4mPartToken(header, "p2.y4m");
  EXPECT_EQ(read.index, 2);
  EXPECT_EQ(read.parts, 3);
  // The token carries ten digest characters after " Xlumov=K/N:", as the refused forms below bear
  // out.
  EXPECT_EQ(read.digest.size(), 10u);
  EXPECT_EQ(read.token, Y4mPartToken(part, 2, 3));
  EXPECT_EQ(WithoutY4mPartToken(header), line + " XCOLORRANGE=LIMITED");
  // Tokens are made here as part 1, while `read` came from part 2. Equal digests therefore also
  // show that the place does not enter the digest.
  const auto digest = [&](PartIdentity other) {
    return ReadY4mPartToken(line + Y4mPartToken(other, 1, 3), "p1.y4m").digest;
  };
  PartIdentity elsewhere = part;
  elsewhere.input = "/mnt/farm/in.mp4";
  EXPECT_EQ(digest(elsewhere), read.digest);
  PartIdentity longer = part;
  longer.count = 12;
  PartIdentity other = part;
  other.parameters = "Vertical type=1";
  for (const PartIdentity& differing : {longer, other}) EXPECT_NE(digest(differing), read.digest);

  // Refused: no token at all, K of 0 or above N, no "/N", and a digest of nine or eleven
  // characters or one holding a "G". Each throws UsageError rather than returning a partial
  // Y4mPart.
  for (const std::string& token :
       {std::string(), std::string(" Xlumov=0/3:0123456789"), std::string(" Xlumov=4/3:0123456789"),
        std::string(" Xlumov=2/3:012345678"), std::string(" Xlumov=2/3:0123456789a"),
        std::string(" Xlumov=2/3:012345678G"), std::string(" Xlumov=2:0123456789")}) {
    EXPECT_THROW(ReadY4mPartToken(line + token, "x.y4m"), UsageError) << token;
  }
}

// Reads the whole file as bytes, so no line endings are translated.
std::string Contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A seal is written over its placeholder, or into a y4m part's last frame's header line, and read
// back as it was written.
TEST(LumovPartSeal, ASealIsReadBackAsItWasWritten) {
  namespace fs = std::filesystem;
  // The process id keeps runs of this test that happen at the same time from writing one file.
  const fs::path file = fs::temp_directory_path() / ("lumov-seal-" + std::to_string(::getpid()));
  const std::string digest(64, 'a');
  const std::string stream = "24 packets, SHA-256 " + std::string(64, 'b');
  // The seal is tried once without and once with the description of a stream.
  for (const PartSeal& seal : {PartSeal{4, digest, ""}, PartSeal{4, digest, stream}}) {
    const std::string placeholder = SealPlaceholder();
    // The stream is a temporary and closes at the end of the statement, so the bytes are on disk
    // before WriteSealInPlace opens the file.
    std::ofstream(file, std::ios::binary) << "head" << placeholder << "tail";
    ASSERT_TRUE(WriteSealInPlace(file, placeholder, seal));
    const std::string written = Contents(file);
    // The seal is written over its placeholder without changing the file's size: "head" and "tail"
    // add exactly 8 bytes.
    ASSERT_EQ(written.size(), 8 + placeholder.size());
    // The 4 skips "head", so exactly the bytes that replaced the placeholder are read back.
    EXPECT_EQ(ReadSealTag(written.substr(4, placeholder.size()), "p.mkv"), seal);
    // A format that drops the tag, or a placeholder met twice, is no place for the seal.
    std::ofstream(file, std::ios::binary) << placeholder << placeholder;
    // Both cases return false rather than throw, letting a caller fall back when the seal has
    // nowhere to go.
    EXPECT_FALSE(WriteSealInPlace(file, placeholder, seal));
    std::ofstream(file, std::ios::binary) << "no tag";
    EXPECT_FALSE(WriteSealInPlace(file, placeholder, seal));

    // W2 H2 Cmono makes 4 bytes a frame. Each frame is then "FRAME\n" (6 bytes) plus 4 bytes, so
    // the last frame header starts at header.size() + 10.
    const std::string header = "YUV4MPEG2 W2 H2 F25:1 Ip A1:1 Cmono\n";
    std::ofstream(file, std::ios::binary) << header << "FRAME\n1234FRAME\n5678";
    WriteY4mSeal(file, 4, seal);
    const auto last = int64_t(header.size() + 10);
    EXPECT_EQ(Contents(file).substr(0, size_t(last)), header + "FRAME\n1234");
    // The line comes back without its newline, as the "\n5678" left after it shows. Everything
    // before and after it keeps its bytes.
    const std::string line = Y4mFrameHeaderAt(file, last);
    EXPECT_LT(line.size(), 79u) << line;
    EXPECT_EQ(Contents(file).substr(size_t(last) + line.size()), "\n5678");
    // A y4m frame line holds the seal only as ShortenedForY4m makes it, not the full seal.
    EXPECT_EQ(ReadY4mSeal(line), ShortenedForY4m(seal));
    // The first frame's header was not written to, and reads back as a seal of 0 frames.
    EXPECT_EQ(ReadY4mSeal(Y4mFrameHeaderAt(file, int64_t(header.size()))).frames, 0);
  }
  fs::remove(file);
  // A seal tag reads "N frames, SHA-256 " followed by 64 characters. Refused: an empty value, no
  // digest, 63 characters, a negative count, anything after the digest, and a "G" in it.
  for (const std::string& value :
       {std::string(), std::string("4 frames"), "4 frames, SHA-256 " + std::string(63, 'a'),
        "-1 frames, SHA-256 " + digest, "4 frames, SHA-256 " + digest + "; other",
        "4 frames, SHA-256 " + std::string(64, 'G')}) {
    EXPECT_THROW(ReadSealTag(value, "p.mkv"), UsageError) << value;
  }
}

TEST(LumovFramePlan, SelectionsTheInputCannotGiveAreRefused) {
  const struct {
    FrameSelection selection;
    int64_t total;
    std::string message;
  } cases[] = {
      {{0, 100}, 100, "--frames 0:100: in.mp4 has 100 frames (0 to 99)"},
      {{100, {}}, 100, "--frames 100:99: in.mp4 has 100 frames (0 to 99)"},
      {{9, 3}, kUnknownFrameCount, "--frames 9:3: FIRST comes after LAST"},
      {{0, int64_t(1) << 31}, kUnknownFrameCount, "--frames: at most 2147483647 frames at a time"},
      {{{}, {}, 1, 2},
       kUnknownFrameCount,
       "--part: in.mp4 is a stream, whose length is known only at its end: give --frames "
       "FIRST:LAST"},
      {{{}, {}, 1, 4}, 3, "--part 1/4: 3 frames make at most 3 parts"},
      // Every K of an N alike: the last part of too many is refused as the first is.
      {{{}, {}, 1, 31}, 30, "--part 1/31: 30 frames make at most 30 parts"},
      {{{}, {}, 31, 31}, 30, "--part 31/31: 30 frames make at most 30 parts"},
      // K * count would overflow 64 bits: refused before it is computed.
      {{{}, {}, 922337203686, 999999999999},
       2000000000,
       "--part 922337203686/999999999999: 2000000000 frames make at most 2000000000 parts"},
  };
  for (const auto& [selection, total, message] : cases) {
    try {
      PlanFrames(selection, total, "in.mp4");
      // ADD_FAILURE rather than FAIL, so the loop goes on to the remaining cases.
      ADD_FAILURE() << "taken: " << message;
    } catch (const UsageError& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
}

// Packets are given in file order. The index sorts them by time stamp and drops those shown before
// the first key frame. It always puts frame 0 among the key frames. Duplicate or missing time
// stamps make it unseekable, with empty timestamps and frames counted in file order.
TEST(LumovMediaIndex, PacketsInFileOrderMakeTheIndex) {
  const struct {
    const char* what;
    std::vector<IndexEntry> packets;
    bool timestamped;
    std::vector<int64_t> timestamps;
    std::vector<int64_t> keyFrames;
    bool seekable;
    int64_t frameCount;
    // longestGroup is the most frames from one key frame to the next, or to the end. In the second
    // case the key frames at 0 and 4 give max(4 - 0, 6 - 4) = 4.
    int64_t longestGroup;
  } cases[] = {
      {"every frame a key frame",
       {{0, true}, {1, true}, {2, true}},
       true,
       {0, 1, 2},
       {0, 1, 2},
       true,
       3,
       1},
      {"pictures in decoding order are put in showing order",
       {{0, true}, {3, false}, {1, false}, {2, false}, {4, true}, {5, false}},
       true,
       {0, 1, 2, 3, 4, 5},
       {0, 4},
       true,
       6,
       4},
      {"pictures before the first key frame lack their references",
       {{8, false}, {10, true}, {9, false}, {11, false}},
       true,
       {10, 11},
       {0},
       true,
       2,
       2},
      {"no key frame flagged: decoded from the start",
       {{0, false}, {1, false}},
       true,
       {0, 1},
       {0},
       true,
       2,
       2},
      {"two frames with one time stamp: counted from the start",
       {{0, true}, {1, false}, {1, false}},
       true,
       {},
       {0},
       false,
       3,
       3},
      {"no time stamps: counted from the start",
       {{0, true}, {0, true}},
       false,
       {},
       {0},
       false,
       2,
       2},
  };
  for (const auto& c : cases) {
    // The third argument is the length given to the last frame when its packet carries none, as
    // the next test shows.
    const MediaIndex index = IndexOf(c.packets, c.timestamped, 1);
    EXPECT_EQ(index.timestamps, c.timestamps) << c.what;
    EXPECT_EQ(index.keyFrames, c.keyFrames) << c.what;
    EXPECT_EQ(index.seekable, c.seekable) << c.what;
    EXPECT_EQ(index.frameCount, c.frameCount) << c.what;
    EXPECT_EQ(index.longestGroup, c.longestGroup) << c.what;
  }
}

// The last frame ends as long after it begins as its packet says, else a frame at the mean rate.
TEST(LumovMediaIndex, TheLastFrameEndsAfterItsDuration) {
  // In showing order the last frame starts at 80 and its packet lasts 40, so the index ends at
  // 120.
  EXPECT_EQ(IndexOf({{0, true, 40}, {80, false, 40}, {40, false, 40}}, true, 33).end, 120);
  // No durations: the last frame at 40 gets the 33 passed in and ends at 73.
  EXPECT_EQ(IndexOf({{0, true}, {40, false}}, true, 33).end, 73);
}

// Frames at the times of their rate are given those times; others keep their own, and played
// backwards each lasts as long as it did.
TEST(LumovFrameTimes, EvenFramesAreTimedByTheirRateTheOthersByTheirOwnTimes) {
  const Rational thirty{30, 1};
  const Rational milliseconds{1, 1000};
  const struct {
    const char* what;
    std::vector<int64_t> times;
    bool even;
  } cases[] = {
      {"30 frames a second to the millisecond", {0, 33, 67, 100, 133}, true},
      {"within one tick of the time base", {0, 34, 66, 100, 133}, true},
      {"a gap of 0.7 s", {0, 33, 67, 767, 800}, false},
      {"a frame two ticks late", {0, 33, 69, 100, 133}, false},
  };
  for (const auto& c : cases) {
    // Five times give four frames: the fifth time is where the last frame ends, hence Count() of 4
    // and At(4).
    const FrameTimes times = FrameTimes::Of(c.times, milliseconds, thirty);
    // At 30 frames a second, frame n is due at n * 1000 / 30 ms (0, 33.3, 66.7, 100, 133.3). 34
    // and 66 are within one millisecond of that and count as even. 69 is 2.3 ms late and does not.
    EXPECT_EQ(times.Even(), c.even) << c.what;
    EXPECT_EQ(times.Count(), 4) << c.what;
    for (int64_t frame = 0; frame <= 4; ++frame) {
      EXPECT_EQ(times.At(frame), c.even ? frame : c.times[size_t(frame)]) << c.what;
    }
    EXPECT_EQ(times.TimeBase().num, 1) << c.what;
    EXPECT_EQ(times.TimeBase().den, c.even ? 30 : 1000) << c.what;
  }
  // The frame lengths are 33, 34, 700 and 33 ms. Played backwards they are 33, 700, 34 and 33,
  // giving start times 0, 33, 733, 767 and 800.
  const FrameTimes backwards =
      FrameTimes::Of({0, 33, 67, 767, 800}, milliseconds, thirty).Reversed();
  EXPECT_EQ(backwards.At(0), 0);
  EXPECT_EQ(backwards.At(1), 33);
  EXPECT_EQ(backwards.At(2), 733);
  EXPECT_EQ(backwards.At(3), 767);
  EXPECT_EQ(backwards.At(4), 800);
  // An even timing stays even when reversed: frame 2 is still at tick 2 of 1/30 s.
  EXPECT_EQ(FrameTimes::Even(thirty, 4).Reversed().At(2), 2);
}

// An output of one frame rate shows each time in its nearest picture.
TEST(LumovFrameTimes, TimesFallIntoTheNearestPictureOfAConstantRate) {
  const struct {
    int64_t time;
    Rational timeBase;
    Rational rate;
    int64_t slot;
  } cases[] = {
      {767, {1, 1000}, {30, 1}, 23},        {766, {1, 1000}, {30, 1}, 23},
      {750, {1, 1000}, {30, 1}, 23},        {749, {1, 1000}, {30, 1}, 22},
      {1001, {1, 30000}, {30000, 1001}, 1}, {7, {1, 25}, {25, 1}, 7},
      {-40, {1, 1000}, {25, 1}, -1},        {-60, {1, 1000}, {25, 1}, -1},
  };
  for (const auto& c : cases) {
    // The slot is time * timeBase * rate rounded to the nearest whole number, with halves going
    // upward. 767 ms at 30 gives 23.01, so 23. 750 gives 22.5, so 23. 749 gives 22.47, so 22. -60
    // ms at 25 gives -1.5, so -1, not -2.
    EXPECT_EQ(SlotAt(c.time, c.timeBase, c.rate), c.slot)
        << c.time << " in " << c.timeBase.num << "/" << c.timeBase.den;
  }
}

TEST(LumovStreamPlan, WhatBecomesOfEachStream) {
  StreamFacts sound;
  sound.type = AVMEDIA_TYPE_AUDIO;
  sound.codec = "aac";
  sound.taken = true;
  sound.sampleRate = 48000;
  StreamFacts pcm = sound;
  pcm.codec = "pcm_s16le";
  pcm.pcm = true;
  pcm.blockBytes = 4;
  StreamFacts foreign = sound;
  foreign.taken = false;
  StreamFacts rateless = sound;
  rateless.sampleRate = 0;
  StreamFacts subtitles;
  subtitles.type = AVMEDIA_TYPE_SUBTITLE;
  subtitles.codec = "mov_text";
  subtitles.taken = true;
  StreamFacts refused = subtitles;
  refused.taken = false;
  StreamFacts chapters = subtitles;
  chapters.type = AVMEDIA_TYPE_DATA;
  chapters.chapterTrack = true;
  StreamFacts picture;
  picture.type = AVMEDIA_TYPE_VIDEO;
  StreamFacts longer = sound;
  longer.beyond = true;
  StreamFacts longerPcm = pcm;
  longerPcm.beyond = true;
  StreamFacts silent = sound;
  silent.empty = true;
  StreamFacts elsewhere = sound;
  elsewhere.outside = true;
  StreamFacts blank = subtitles;
  blank.empty = true;

  // The flag after the mode is set for the pictures played backwards; a mode given explicitly
  // outranks it (copyAsked, reverseAsked). With the next flag false, AAC is encoded and PCM
  // sliced, not copied. The last field names the container, whose acceptance of a codec is
  // checked. An empty name leaves every stream.
  const StreamRender copy{AudioMode::Auto, false, true, "mp4"};
  const StreamRender cut{AudioMode::Auto, false, false, "mp4"};
  const StreamRender reverse{AudioMode::Auto, true, true, "mp4"};
  const StreamRender copyAsked{AudioMode::Copy, true, true, "mp4"};
  const StreamRender reverseAsked{AudioMode::Reverse, false, true, "mp4"};
  const StreamRender noneAsked{AudioMode::None, false, true, "mp4"};
  const StreamRender pictures{AudioMode::Auto, false, true, ""};
  const struct {
    StreamFacts stream;
    const StreamRender* render;
    StreamHandling handling;
    std::string why;
  } cases[] = {
      {sound, &copy, StreamHandling::Copy, ""},
      {sound, &cut, StreamHandling::Encode, ""},
      {pcm, &cut, StreamHandling::Slice, ""},
      {foreign, &copy, StreamHandling::Encode, ""},
      {sound, &reverse, StreamHandling::Reverse, ""},
      {sound, &copyAsked, StreamHandling::Copy, ""},
      {sound, &reverseAsked, StreamHandling::Reverse, ""},
      {sound, &noneAsked, StreamHandling::Leave, "--audio none"},
      {sound, &pictures, StreamHandling::Leave, "pictures hold nothing else"},
      {rateless, &copy, StreamHandling::Leave, "no sample rate"},
      {subtitles, &cut, StreamHandling::Copy, ""},
      {subtitles, &reverse, StreamHandling::Leave, "the pictures play backwards"},
      {refused, &copy, StreamHandling::Leave, "mp4 does not take mov_text"},
      {chapters, &copy, StreamHandling::Leave, "the chapters' own track"},
      {picture, &copy, StreamHandling::Leave, "only the rendered video is written"},
      // Sound going on after the pictures is cut at their end, as for a part of the input.
      {longer, &copy, StreamHandling::Encode, ""},
      {longerPcm, &copy, StreamHandling::Slice, ""},
      {longer, &reverse, StreamHandling::Reverse, ""},
      {silent, &copy, StreamHandling::Leave, "it holds nothing"},
      {elsewhere, &cut, StreamHandling::Leave, "no sound within the frames"},
      {blank, &copy, StreamHandling::Leave, "it holds nothing"},
  };
  // Cases are told apart by index, since several share the same stream and render.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const StreamPlan plan = PlanStream(cases[i].stream, *cases[i].render);
    EXPECT_EQ(plan.handling, cases[i].handling) << "case " << i;
    EXPECT_EQ(plan.why, cases[i].why) << "case " << i;
  }
}

TEST(LumovKeyFrameValues, NumbersAreInterpolatedAndTheRestHeld) {
  // The keys are at frames 10, 20 and 30. Before the first key the first value holds, and after
  // the last key the last value holds.
  const std::vector<Keyframe> keys = {{10, 0.0}, {20, 100.0}, {30, 50.0}};
  const struct {
    ParameterKind kind;
    int64_t frame;
    double value;
  } cases[] = {
      {ParameterKind::Real, 0, 0.0},      {ParameterKind::Real, 10, 0.0},
      {ParameterKind::Real, 13, 30.0},    {ParameterKind::Real, 20, 100.0},
      {ParameterKind::Real, 25, 75.0},    {ParameterKind::Real, 99, 50.0},
      {ParameterKind::Integer, 11, 10.0}, {ParameterKind::Integer, 27, 65.0},
      {ParameterKind::Choice, 19, 0.0},   {ParameterKind::Choice, 20, 100.0},
      {ParameterKind::OnOff, 29, 100.0},  {ParameterKind::OnOff, 30, 50.0},
  };
  // Real and Integer interpolate linearly between keys: frame 13 gives 0 + 3/10 * 100 = 30, and
  // frame 27 gives 100 - 7/10 * 50 = 65. Choice and OnOff keep the value of the latest key until
  // the next key's frame.
  for (const auto& [kind, frame, value] : cases)
    EXPECT_DOUBLE_EQ(ValueAt(kind, keys, frame), value) << int(kind) << " at " << frame;
  // A single key holds its value for every frame.
  EXPECT_DOUBLE_EQ(ValueAt(ParameterKind::Real, {{5, 7.0}}, 1000), 7.0);
}

}  // namespace
}  // namespace lumov::tool
