// Sound in every container the tool writes: each kind of sound an input may hold, rendered into
// each container, must come out as sound a player plays, at a rate and with channels no worse
// than the ffmpeg program's default render of the same input gives, and as long as the pictures.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>

#include "lumov_runner.h"

namespace lumov::test {
namespace {

// What a shell command writes to its standard output, whether or not it ends well: the ffmpeg
// program decodes all of FLAC in AVI and yet ends with an error status.
std::string Shell(const std::string& command) {
  return RunShell(command).text;
}

// An input's sound, made by the ffmpeg program from a tone.
struct Sound {
  const char* name;
  const char* rate;
  const char* channels;  // a channel layout
  const char* codec;
};

constexpr Sound kSounds[] = {
    {"pcm_mono_8k", "8000", "mono", "pcm_s16le"}, {"pcm_mono_48k", "48000", "mono", "pcm_s16le"},
    {"pcm_5_1", "48000", "5.1", "pcm_s16le"},     {"flac", "44100", "stereo", "flac"},
    {"vorbis", "44100", "stereo", "libvorbis"},   {"aac", "44100", "stereo", "aac"},
    {"opus", "48000", "stereo", "libopus"},
};

constexpr const char* kContainers[] = {"mp4", "mov", "mkv", "webm", "avi", "ts", "m2ts",
                                       "flv", "mpg", "vob", "ogv",  "mxf", "nut"};

// What the tool writes where the ffmpeg program writes nothing: FLV holds neither MP3 nor PCM at
// 8 kHz, so the tool raises the rate to the next one FLV holds; MXF holds PCM at 48 kHz only.
struct Instead {
  const char* container;
  const char* sound;
  int rate;
  int channels;
};

constexpr Instead kInstead[] = {
    {"flv", "pcm_mono_8k", 11025, 1}, {"mxf", "pcm_mono_8k", 48000, 1}, {"mxf", "flac", 48000, 2},
    {"mxf", "vorbis", 48000, 2},      {"mxf", "aac", 48000, 2},
};

constexpr double kFrameRate = 25;
constexpr int kFrames = 25;

// What ffprobe finds of a file's first audio stream: nothing when it has none.
struct Probed {
  std::string codec;
  int rate = 0;
  int channels = 0;
  double longestPacket = 0;  // in seconds: the finest a length can be cut to
};

Probed ProbeSound(const fs::path& file) {
  std::istringstream lines(
      Shell("ffprobe -v error -select_streams a:0 -show_entries "
            "stream=codec_name,sample_rate,channels:packet=duration_time -of "
            "default=nw=1 '" +
            file.string() + "'"));
  Probed probed;
  for (std::string line; std::getline(lines, line);) {
    const std::string key = line.substr(0, line.find('='));
    const std::string value = line.substr(key.size() + 1);
    if (key == "codec_name") probed.codec = value;
    if (key == "sample_rate") probed.rate = std::stoi(value);
    if (key == "channels") probed.channels = std::stoi(value);
    if (key == "duration_time" && value != "N/A")
      probed.longestPacket = std::max(probed.longestPacket, std::stod(value));
  }
  return probed;
}

// How long the first audio stream plays, in seconds, from the samples ffmpeg decodes of it.
double SoundSeconds(const fs::path& file, int rate) {
  const std::string samples =
      Shell("ffmpeg -nostdin -v quiet -i '" + file.string() + "' -map 0:a:0 -ac 1 -f s16le -");
  return double(samples.size()) / 2 / rate;
}

class AudioContainersTest : public LumovTest,
                            public ::testing::WithParamInterface<std::tuple<const char*, Sound>> {
 protected:
  // The inputs, one for each sound, made once for all rows.
  static void SetUpTestSuite() { inputs = std::make_unique<TempDir>(); }
  static void TearDownTestSuite() { inputs.reset(); }

  // One second of small moving pictures and the tone in `sound`, in Matroska, which holds all.
  fs::path Input(const Sound& sound) {
    const fs::path input = *inputs / (std::string(sound.name) + ".mkv");
    if (!fs::exists(input)) {
      Ffmpeg("-f lavfi -i testsrc2=size=32x24:rate=25 -f lavfi -i sine=f=440:r=" +
             std::string(sound.rate) + " -frames:v " + std::to_string(kFrames) +
             " -t 1 -af aformat=channel_layouts=" + sound.channels + " -c:v ffv1 -c:a " +
             sound.codec + " '" + input.string() + "'");
    }
    return input;
  }

  static std::unique_ptr<TempDir> inputs;
};

std::unique_ptr<TempDir> AudioContainersTest::inputs;

TEST_P(AudioContainersTest, SoundIsWrittenAsSoundNoWorseThanFfmpegsAndAsLongAsThePictures) {
  const auto& [container, sound] = GetParam();
  const fs::path input = Input(sound);
  const fs::path reference = File(std::string("ffmpeg.") + container);
  const fs::path output = File(std::string("lumov.") + container);
  const std::string command =
      "ffmpeg -nostdin -v quiet -y -i '" + input.string() + "' '" + reference.string() + "'";
  Probed expected = std::system(command.c_str()) == 0 ? ProbeSound(reference) : Probed{};
  for (const Instead& instead : kInstead) {
    if (container == std::string(instead.container) && sound.name == std::string(instead.sound)) {
      ASSERT_EQ(expected.rate, 0) << "ffmpeg writes " << container << " of " << sound.name;
      expected.rate = instead.rate;
      expected.channels = instead.channels;
    }
  }
  ASSERT_GT(expected.rate, 0) << command;
  // Sound raised above the input's rate or channels (Opus is 48 kHz) gains nothing.
  const int rate = std::min(expected.rate, std::stoi(sound.rate));
  const int channels = std::min(expected.channels, std::string(sound.channels) == "5.1"      ? 6
                                                   : std::string(sound.channels) == "stereo" ? 2
                                                                                             : 1);

  const Result result = Lumov({"render", "mirror", "-i", input.string(), "-o", output.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  const Probed written = ProbeSound(output);
  EXPECT_GE(written.rate, rate) << result.err;
  EXPECT_GE(written.channels, channels) << result.err;

  // The line about the sound says what became of it.
  const size_t line = result.err.find("stream 1 (audio ");
  ASSERT_NE(line, std::string::npos) << result.err;
  const std::string said = result.err.substr(line, result.err.find('\n', line) - line);
  const std::string codec = sound.codec;
  const std::string inputCodec = codec.rfind("lib", 0) == 0 ? codec.substr(3) : codec;
  if (said.find(": copied") != std::string::npos) {
    EXPECT_EQ(written.codec, inputCodec) << said;
  } else {
    const size_t encoded = said.find(": encoded as ");
    ASSERT_NE(encoded, std::string::npos) << said;
    EXPECT_NE(said.find(written.codec, encoded), std::string::npos)
        << said << " gives " << written.codec;
  }

  ASSERT_GT(written.rate, 0) << said;
  EXPECT_NEAR(SoundSeconds(output, written.rate), kFrames / kFrameRate,
              written.longestPacket + 1 / kFrameRate)
      << said;
}

std::string RowName(const ::testing::TestParamInfo<std::tuple<const char*, Sound>>& row) {
  return std::string(std::get<0>(row.param)) + "_" + std::get<1>(row.param).name;
}

INSTANTIATE_TEST_SUITE_P(EveryContainer, AudioContainersTest,
                         ::testing::Combine(::testing::ValuesIn(kContainers),
                                            ::testing::ValuesIn(kSounds)),
                         RowName);

// Played backwards, sound that ends before the pictures do begins as late as it ends early.
TEST_F(LumovTest, ReversedSoundShorterThanThePicturesStartsLate) {
  const fs::path input = File("short_sound.mkv");
  Ffmpeg(
      "-f lavfi -i testsrc2=size=32x24:rate=25 -f lavfi -i sine=f=440:r=48000 -frames:v 50 "
      "-map 0:v -map 1:a -c:v ffv1 -c:a pcm_s16le -af atrim=0:1.5 '" +
      input.string() + "'");
  const fs::path output = File("backwards.mkv");
  const Result result = Lumov({"render", "reverse", "-i", input.string(), "-o", output.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string starts =
      Shell("ffprobe -v error -select_streams a:0 -show_entries packet=pts_time -of csv=p=0 '" +
            output.string() + "'");
  EXPECT_NEAR(std::stod(starts), 0.5, 0.01) << result.err;
  EXPECT_NEAR(SoundSeconds(output, 48000), 1.5, 0.01) << result.err;
}

}  // namespace
}  // namespace lumov::test
