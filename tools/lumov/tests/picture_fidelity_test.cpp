// What a render keeps of what its input says about its pictures (the pixels' shape, the colours'
// matrix, range, primaries and transfer, the field order, the rotation) and of its sound streams,
// held to what ffmpeg's default render of the same file keeps. The clips are made here with the
// ffmpeg program, rendered through Mirror with nothing mirrored, and read back with ffprobe.
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "lumov_runner.h"

namespace lumov::test {
namespace {

// One stream as ffprobe describes it: name=value, the display matrix's rotation among them.
using Properties = std::map<std::string, std::string>;

// What ffprobe tells of the picture and the sound, in the order it lists them.
constexpr char kProbed[] =
    "stream=codec_type,sample_aspect_ratio,display_aspect_ratio,color_range,color_space,"
    "color_primaries,color_transfer,field_order,sample_rate,channels,duration:"
    "stream_side_data=rotation";

constexpr const char* kPictureProperties[] = {
    "sample_aspect_ratio", "display_aspect_ratio", "color_range", "color_space",
    "color_primaries",     "color_transfer",       "field_order", "rotation"};
constexpr const char* kSoundProperties[] = {"sample_rate", "channels"};
// Sound streams may end apart by an AAC frame at most, where the two encoders pad differently.
constexpr double kDurationTolerance = 1024.0 / 48000.0;

// The output of a shell command, empty when it fails.
std::string Shell(const std::string& command) {
  ShellOutput output = RunShell(command);
  return output.status == 0 ? std::move(output.text) : std::string();
}

std::vector<Properties> Probe(const fs::path& file) {
  std::vector<Properties> streams;
  std::istringstream lines(Shell("ffprobe -v error -show_entries " + std::string(kProbed) +
                                 " -of compact '" + file.string() + "'"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("stream|", 0) != 0) continue;
    Properties stream{{"rotation", "none"}};
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '|');) {
      const size_t equals = field.find('=');
      if (equals != std::string::npos) stream[field.substr(0, equals)] = field.substr(equals + 1);
    }
    streams.push_back(stream);
  }
  return streams;
}

std::vector<Properties> OfType(const std::vector<Properties>& streams, const std::string& type) {
  std::vector<Properties> found;
  for (const Properties& stream : streams) {
    if (stream.at("codec_type") == type) found.push_back(stream);
  }
  return found;
}

// The clips, each as a user's file would carry it.
struct Clip {
  const char* name;
  const char* made;                // ffmpeg's arguments after the output's options
  const char* retagged = nullptr;  // ffmpeg's options for a copy that carries what the encoder
                                   // cannot (the display matrix)
};

const Clip kClips[] = {
    {"hdv.mp4",
     "-f lavfi -i testsrc2=size=1440x1080:rate=25 -frames:v 2 -vf setsar=4/3 -c:v libx264 "
     "-pix_fmt yuv420p"},
    {"dv.mov",
     "-f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 2 -vf setsar=16/15,setfield=bff "
     "-flags +ildct+ilme -c:v dvvideo -pix_fmt yuv420p"},
    {"bt709.mp4",
     "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 4 -c:v libx264 -pix_fmt yuv420p "
     "-colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv"},
    {"full-range.avi",
     "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 4 -c:v mjpeg -pix_fmt yuvj420p"},
    {"pq.mp4",
     "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 4 -c:v libx265 -pix_fmt yuv420p10le "
     "-colorspace bt2020nc -color_primaries bt2020 -color_trc smpte2084 -x265-params "
     "log-level=error"},
    {"hlg.mp4",
     "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 4 -c:v libx265 -pix_fmt yuv420p10le "
     "-colorspace bt2020nc -color_primaries bt2020 -color_trc arib-std-b67 -x265-params "
     "log-level=error"},
    {"rotated.mp4",
     "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 4 -vf setsar=4/3 -c:v libx264 "
     "-pix_fmt yuv420p",
     "-metadata:s:v:0 rotate=90"},
    {"variable-rate.mkv",
     "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 8 -vf "
     "setpts='if(lt(N\\,4)\\,N\\,N*3)/25/TB' -fps_mode vfr -c:v libx264 -pix_fmt yuv420p"},
    {"surround.mp4",
     "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=r=48000 -filter_complex "
     "'[1:a]pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0[a]' -map 0:v -map '[a]' -t 1 -c:v "
     "libx264 -pix_fmt yuv420p -c:a aac"},
};

// Where a render differs from ffmpeg's on purpose, each for the reason README.md gives (under
// "What an output keeps of the input's pictures"): the value lumov's output must then have.
struct Difference {
  const char* clip;       // any when empty
  const char* container;  // any when empty
  const char* property;
  const char* lumov;
};

const Difference kDifferences[] = {
    // .mkv is FFV1 in BGR0, exact pixels without a YUV matrix or range; ffmpeg's is H.264.
    {"", ".mkv", "color_space", "unknown"},
    {"", ".mkv", "color_range", "unknown"},
    // Interlaced material stays interlaced, bottom field first, where ffmpeg encodes it as
    // progressive (H.264) or calls the order "bt".
    {"dv.mov", ".mp4", "field_order", "bb"},
    {"dv.mov", ".mov", "field_order", "bb"},
    {"dv.mov", ".mkv", "field_order", "bb"},
};

const Difference* Explained(const std::string& clip, const std::string& container,
                            const std::string& property) {
  for (const Difference& difference : kDifferences) {
    if ((*difference.clip == 0 || clip == difference.clip) &&
        (*difference.container == 0 || container == difference.container) &&
        property == difference.property)
      return &difference;
  }
  return nullptr;
}

class PictureFidelityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) return;
    clips = new TempDir;
    for (const Clip& clip : kClips) {
      const fs::path made = (*clips) / clip.name;
      const fs::path stored =
          clip.retagged ? (*clips) / ("untagged-" + std::string(clip.name)) : made;
      Ffmpeg(std::string(clip.made) + " '" + stored.string() + "'");
      if (clip.retagged)
        Ffmpeg("-i '" + stored.string() + "' -c copy " + clip.retagged + " '" + made.string() +
               "'");
    }
  }
  static void TearDownTestSuite() {
    delete clips;
    clips = nullptr;
  }

  void SetUp() override {
    if (clips == nullptr)
      GTEST_SKIP() << "the ffmpeg program is needed to make and read test clips";
  }

  static void Ffmpeg(const std::string& arguments) {
    const std::string command = "ffmpeg -nostdin -v error -y " + arguments;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  static fs::path ClipPath(const std::string& name) { return (*clips) / name; }

  Result Lumov(const std::vector<std::string>& arguments) {
    return Finish(Start(LUMOV_BINARY, arguments, logs.Path()), logs.Path());
  }

  // Renders `input` through Mirror with nothing mirrored.
  Result Render(const fs::path& input, const fs::path& output,
                const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments = {"render", "mirror",        "-i",     input.string(),
                                          "-o",     output.string(), "--quiet"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return Lumov(arguments);
  }

  static TempDir* clips;
  TempDir dir;
  TempDir logs;
};

TempDir* PictureFidelityTest::clips = nullptr;

// Every property of `actual`'s pictures and sound that `expected` has, or the difference the
// README gives; `where` names the case in messages.
void ExpectSameAs(const std::vector<Properties>& actual, const std::vector<Properties>& expected,
                  const std::string& clip, const std::string& container) {
  const std::string where = clip + " into " + container;
  const auto video = OfType(actual, "video");
  const auto expectedVideo = OfType(expected, "video");
  ASSERT_EQ(video.size(), 1u) << where;
  ASSERT_EQ(expectedVideo.size(), 1u) << where;
  for (const char* property : kPictureProperties) {
    const Difference* difference = Explained(clip, container, property);
    const std::string wanted = difference ? difference->lumov : expectedVideo[0].at(property);
    EXPECT_EQ(video[0].at(property), wanted)
        << where << ": " << property << " (ffmpeg's: " << expectedVideo[0].at(property) << ")";
  }
  const auto sound = OfType(actual, "audio");
  const auto expectedSound = OfType(expected, "audio");
  ASSERT_EQ(sound.size(), expectedSound.size()) << where << ": sound streams";
  for (size_t i = 0; i < sound.size(); ++i) {
    for (const char* property : kSoundProperties) {
      EXPECT_EQ(sound[i].at(property), expectedSound[i].at(property))
          << where << ": sound stream " << i << ", " << property;
    }
    const std::string length = sound[i].at("duration");
    const std::string expectedLength = expectedSound[i].at("duration");
    if (length == "N/A" || expectedLength == "N/A") {
      EXPECT_EQ(length, expectedLength) << where << ": sound stream " << i << ", duration";
    } else {
      EXPECT_NEAR(std::stod(length), std::stod(expectedLength), kDurationTolerance)
          << where << ": sound stream " << i << ", duration";
    }
  }
}

// Every clip into every common container, against ffmpeg -i IN OUT. y4m holds no 10-bit
// pictures that ffmpeg writes by default, nor sound.
TEST_F(PictureFidelityTest, RendersKeepWhatFfmpegKeeps) {
  for (const Clip& clip : kClips) {
    const std::string name = clip.name;
    const bool tenBits = name == "pq.mp4" || name == "hlg.mp4";
    for (const std::string container : {".mp4", ".mkv", ".mov", ".y4m"}) {
      if (tenBits && container == ".y4m") continue;
      const fs::path output = dir / (name + container);
      const fs::path reference = dir / ("ffmpeg-" + name + container);
      const Result result = Render(ClipPath(name), output);
      ASSERT_EQ(result.status, 0) << name << container << ": " << result.err;
      Ffmpeg("-i '" + ClipPath(name).string() + "' '" + reference.string() + "'");
      ExpectSameAs(Probe(output), Probe(reference), name, container);
    }
  }
}

// A render in parts keeps the pixels' shape and colours in every part, and so does their join.
TEST_F(PictureFidelityTest, PartsAndTheirJoinKeepThePixelShapeAndColours) {
  const fs::path input = dir / "pal-bt709.mov";
  Ffmpeg(
      "-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 6 -vf setsar=16/15 -c:v libx264 "
      "-pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range "
      "tv " +
      input.string());
  for (const std::string container : {".mkv", ".mp4", ".y4m"}) {
    const fs::path whole = dir / ("whole" + container);
    Result result = Render(input, whole);
    ASSERT_EQ(result.status, 0) << container << ": " << result.err;
    const std::vector<Properties> expected = Probe(whole);
    ASSERT_EQ(OfType(expected, "video").size(), 1u) << container;
    EXPECT_EQ(OfType(expected, "video")[0].at("sample_aspect_ratio"), "16:15") << container;
    std::vector<std::string> joined = {"join"};
    for (const std::string part : {"1/2", "2/2"}) {
      const fs::path partPath = dir / ("part" + part.substr(0, 1) + container);
      result = Render(input, partPath, {"--part", part});
      ASSERT_EQ(result.status, 0) << container << " part " << part << ": " << result.err;
      ExpectSameAs(Probe(partPath), expected, "part " + part, container);
      joined.push_back(partPath.string());
    }
    const fs::path join = dir / ("joined" + container);
    joined.insert(joined.end(), {"-o", join.string()});
    result = Lumov(joined);
    ASSERT_EQ(result.status, 0) << container << " join: " << result.err;
    ExpectSameAs(Probe(join), expected, "the join", container);
  }
}

// --pix-fmt keeps 10 bits where the encoder takes them, with the input's colours named.
TEST_F(PictureFidelityTest, TenBitOutputsKeepTheInputsColours) {
  const std::vector<Properties> input = Probe(ClipPath("pq.mp4"));
  ASSERT_EQ(OfType(input, "video").size(), 1u);
  const Properties source = OfType(input, "video")[0];
  for (const auto& [codec, container] :
       {std::pair{"libx264", ".mp4"}, std::pair{"libx265", ".mp4"}, std::pair{"ffv1", ".mkv"}}) {
    const fs::path output = dir / (std::string(codec) + container);
    std::vector<std::string> settings = {"--codec", codec, "--pix-fmt", "yuv420p10le"};
    if (std::string(codec) == "libx265")
      settings.insert(settings.end(), {"--encoder-option", "x265-params=log-level=error"});
    const Result result = Render(ClipPath("pq.mp4"), output, settings);
    ASSERT_EQ(result.status, 0) << codec << ": " << result.err;
    const std::string pixels = Shell(
        "ffprobe -v error -show_entries stream=pix_fmt -of "
        "default=nw=1:nk=1 '" +
        output.string() + "'");
    EXPECT_EQ(pixels, "yuv420p10le\n") << codec;
    const auto video = OfType(Probe(output), "video");
    ASSERT_EQ(video.size(), 1u) << codec;
    for (const char* property : {"color_range", "color_space", "color_primaries", "color_transfer"})
      EXPECT_EQ(video[0].at(property), source.at(property)) << codec << ": " << property;
  }
}

}  // namespace
}  // namespace lumov::test
