// What the tool keeps of an input besides the pictures it renders: the sound, subtitles, tags,
// chapters and the video's rotation. The real binary runs on clips made here with the ffmpeg
// program, and its output is read back with ffmpeg and ffprobe.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <tuple>

#include "lumov_runner.h"

namespace lumov::test {
namespace {

// The output of a shell command; the test fails when the command does.
std::string Shell(const std::string& command) {
  ShellOutput output = RunShell(command);
  EXPECT_EQ(output.status, 0) << command;
  return std::move(output.text);
}

class MediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "the ffmpeg program is needed to make and read test clips";
  }

  std::string File(const std::string& name) const { return (dir / name).string(); }

  void Ffmpeg(const std::string& arguments) { Shell("ffmpeg -nostdin -v error -y " + arguments); }

  // Runs the tool (its modules beside it), with its messages and its peak memory.
  Result Lumov(const std::vector<std::string>& arguments) {
    return Finish(Start(LUMOV_BINARY, arguments, logs.Path()), logs.Path());
  }

  // ffprobe's answer, one value per line.
  std::string Probe(const std::string& file, const std::string& what) {
    return Shell("ffprobe -v error " + what + " -of default=nw=1:nk=1 '" + file + "'");
  }

  // The decoded samples (or pictures) of one stream as raw bytes.
  std::string Decoded(const std::string& file, const std::string& stream,
                      const std::string& format = "-f s16le") {
    return Shell("ffmpeg -nostdin -v error -i '" + file + "' -map 0:" + stream + " " + format +
                 " -");
  }

  std::string StreamMd5(const std::string& file, const std::string& stream) {
    return Shell("ffmpeg -nostdin -v error -i '" + file + "' -map 0:" + stream +
                 " -c copy -f md5 -");
  }

  // Every stream of a file described and hashed frame by frame and whole, with its tags, chapters
  // and the video's rotation: pictures and sound decoded, subtitles as stored.
  std::string EveryStream(const std::string& file) {
    std::string text =
        Probe(file,
              "-show_chapters -show_entries format=nb_streams:format_tags:stream=index,codec_type,"
              "codec_name,width,height,pix_fmt,sample_rate,channels:stream_tags:stream_side_data="
              "rotation");
    const std::string types = Probe(file, "-show_entries stream=codec_type");
    std::istringstream lines(types);
    int index = 0;
    for (std::string type; std::getline(lines, type); ++index) {
      const std::string codec = type == "video"   ? ""
                                : type == "audio" ? " -codec pcm_f32le"
                                                  : " -codec copy";
      for (const std::string format : {"framemd5", "streamhash"}) {
        text += Shell("ffmpeg -nostdin -v error -i '" + file + "' -map 0:" + std::to_string(index) +
                      codec + " -f " + format + " -");
      }
    }
    return text;
  }

  TempDir dir;
  TempDir logs;
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// 2 seconds at 25 frames per second with an AAC and a PCM track, tags and two chapters.
constexpr int kPcmRate = 44100;

TEST_F(MediaTest, SoundTagsAndChaptersAreCopiedAndCutAtTheFrames) {
  std::ofstream(File("meta.txt")) << ";FFMETADATA1\ntitle=Holiday\n"
                                     "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=800\ntitle=One\n"
                                     "[CHAPTER]\nTIMEBASE=1/1000\nSTART=800\nEND=2000\ntitle=Two\n";
  const std::string input = File("in.mkv");
  Ffmpeg(
      "-f lavfi -i testsrc2=size=62x46:rate=25 -f lavfi -i sine=f=440:r=48000 -f lavfi -i "
      "sine=f=660:r=44100 -i " +
      File("meta.txt") +
      " -map 0:v -map 1:a -map 2:a -map_metadata 3 -map_chapters 3 -t 2 -c:v ffv1 -pix_fmt "
      "bgr0 -c:a:0 aac -c:a:1 pcm_s16le -metadata:s:a:0 language=eng -metadata:s:a:1 "
      "language=fra -metadata creation_time=2024-05-01T10:00:00Z " +
      input);

  // All of it: both tracks copied as they are, tags and chapters with them.
  Result result = Lumov({"render", "mirror", "-i", input, "-o", File("out.mkv")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(Has(result.err, "lumov: stream 1 (audio aac, eng): copied\n")) << result.err;
  EXPECT_TRUE(Has(result.err, "lumov: stream 2 (audio pcm_s16le, fra): copied\n")) << result.err;
  EXPECT_EQ(Probe(File("out.mkv"), "-show_entries stream=codec_name"), "ffv1\naac\npcm_s16le\n");
  EXPECT_EQ(Probe(File("out.mkv"), "-show_entries stream_tags=language"), "eng\nfra\n");
  for (const std::string stream : {"a:0", "a:1"})
    EXPECT_EQ(StreamMd5(File("out.mkv"), stream), StreamMd5(input, stream)) << stream;
  EXPECT_EQ(Probe(File("out.mkv"), "-show_entries format_tags=title,creation_time"),
            "Holiday\n2024-05-01T10:00:00.000000Z\n");
  EXPECT_EQ(Probe(File("out.mkv"), "-show_entries chapter_tags=title"), "One\nTwo\n");

  // Frames 10 to 39: the sound of exactly those 1.2 seconds; the second chapter only.
  result = Lumov({"render", "mirror", "-i", input, "-o", File("part.mkv"), "--frames", "10:39"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The output begins with the input's frame 0, where the decoded samples of its track begin.
  const auto startOf = [&](const std::string& stream) {
    return std::stod(
        Probe(input, "-select_streams " + stream + " -show_entries stream=start_time"));
  };
  const size_t first =
      size_t(std::lround((startOf("v") - startOf("a:1")) * kPcmRate)) + 10 * kPcmRate / 25;
  const size_t samples = 30 * kPcmRate / 25;
  const std::string pcm = Decoded(input, "a:1");
  ASSERT_GE(pcm.size(), (first + samples) * 2);
  const std::string cut = Decoded(File("part.mkv"), "a:1");
  EXPECT_EQ(cut.size(), samples * 2);
  EXPECT_TRUE(cut == pcm.substr(first * 2, samples * 2)) << "not the frames' samples";
  EXPECT_EQ(Probe(File("part.mkv"), "-show_entries stream=codec_name"), "ffv1\naac\npcm_s16le\n");
  EXPECT_EQ(Probe(File("part.mkv"), "-show_entries chapter_tags=title"), "One\nTwo\n");
  result = Lumov({"render", "mirror", "-i", input, "-o", File("late.mkv"), "--frames", "25:49"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Probe(File("late.mkv"), "-show_entries chapter_tags=title"), "Two\n");

  // MP4 takes AAC but not PCM, and says how long each track lasts.
  result = Lumov({"render", "mirror", "-i", input, "-o", File("part.mp4"), "--frames", "10:39"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(Has(result.err,
                  "stream 2 (audio pcm_s16le, fra): encoded as aac (mp4 does not "
                  "take pcm_s16le)"))
      << result.err;
  EXPECT_EQ(Probe(File("part.mp4"), "-select_streams a -show_entries stream=codec_name,duration"),
            "aac\n1.200000\naac\n1.200000\n");
  EXPECT_EQ(Probe(File("part.mp4"), "-select_streams a -show_entries stream_tags=language"),
            "eng\nfra\n");
  // Formats whose muxer tells what it takes only when it writes its header: MPEG-PS refuses AAC
  // and this PCM only then, and Ogg takes Vorbis only with what its encoder gives. Both tracks
  // go to the format's own codec, as ffmpeg's default.
  const struct {
    std::string output;
    std::string format;
    std::string encoder;
    std::string streams;
  } usual[] = {{"part.mpg", "mpeg", "mp2", "mpeg1video\nmp2\nmp2\n"},
               {"part.ogv", "ogv", "libvorbis", "theora\nvorbis\nvorbis\n"}};
  for (const auto& c : usual) {
    result = Lumov({"render", "mirror", "-i", input, "-o", File(c.output), "--frames", "10:39"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Has(result.err, "stream 2 (audio pcm_s16le, fra): encoded as " + c.encoder + " (" +
                                    c.format + " does not take pcm_s16le)"))
        << result.err;
    EXPECT_EQ(Probe(File(c.output), "-show_entries stream=codec_name"), c.streams) << c.output;
  }

  // Left out on request, and by pictures, which hold nothing else.
  result = Lumov({"render", "mirror", "-i", input, "-o", File("mute.mkv"), "--audio", "none"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Probe(File("mute.mkv"), "-show_entries stream=codec_name"), "ffv1\n");
  EXPECT_TRUE(Has(result.err, "stream 1 (audio aac, eng): left out (--audio none)")) << result.err;
  result = Lumov({"render", "mirror", "-i", input, "-o", File("first.png")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(Has(result.err,
                  "stream 2 (audio pcm_s16le, fra): left out (pictures hold nothing "
                  "else)"))
      << result.err;
  EXPECT_EQ(Lumov({"render", "mirror", "-i", input, "-o", File("x.mkv"), "--audio", "loud"}).status,
            2);
  // A GIF holds its pictures only, which its muxer says only when it writes its header.
  result = Lumov({"render", "mirror", "-i", input, "-o", File("out.gif")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(Has(result.err, "stream 1 (audio aac, eng): left out (gif holds no sound)"))
      << result.err;
}

TEST_F(MediaTest, ReverseReversesTheSoundSampleForSample) {
  const std::string input = File("in.mkv");
  Ffmpeg(
      "-f lavfi -i testsrc2=size=62x46:rate=25 -f lavfi -i sine=f=440:r=44100 -f lavfi -i "
      "'aevalsrc=sin(1000*t)*t:s=48000:c=stereo' -map 0:v -map 1:a -map 2:a -t 2 -c:v ffv1 "
      "-pix_fmt bgr0 -c:a:0 pcm_s16le -c:a:1 flac " +
      input);
  Result result = Lumov({"render", "reverse", "-i", input, "-o", File("back.mkv")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(Has(result.err, "stream 2 (audio flac): reversed, encoded as flac")) << result.err;
  // Two seconds of 16-bit samples: mono at 44.1 kHz, stereo at 48 kHz.
  for (const auto& [stream, bytes] :
       {std::pair{"a:0", 2 * 44100 * 2}, std::pair{"a:1", 2 * 48000 * 4}}) {
    const std::string reversed = Decoded(input, stream, "-af areverse -f s16le");
    EXPECT_EQ(reversed.size(), size_t(bytes)) << stream;
    EXPECT_TRUE(Decoded(File("back.mkv"), stream) == reversed) << stream;
  }
  // Frames 5 to 20: their 0.64 seconds backwards.
  result = Lumov({"render", "reverse", "-i", input, "-o", File("part.mkv"), "--frames", "5:20"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string part = Decoded(File("part.mkv"), "a:0");
  EXPECT_EQ(part.size(), size_t(16 * 1764 * 2));
  EXPECT_TRUE(part == Decoded(input, "a:0",
                              "-af atrim=start_sample=8820:end_sample=37044,areverse -f s16le"));
  // On request the sound plays forwards under the reversed pictures.
  result = Lumov({"render", "reverse", "-i", input, "-o", File("copy.mkv"), "--audio", "copy"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(StreamMd5(File("copy.mkv"), "a:0"), StreamMd5(input, "a:0"));
}

TEST_F(MediaTest, ReversingALongTrackTakesNoMoreMemoryThanAShortOne) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's own memory hides the tool's";
#endif
  // Ten minutes of 48 kHz stereo decode to 115 MB; ten seconds to 2 MB.
  for (const std::string seconds : {"10", "600"}) {
    Ffmpeg("-f lavfi -i testsrc2=size=16x16:rate=2 -f lavfi -i sine=f=300:r=48000 -t " + seconds +
           " -ac 2 -c:v ffv1 -c:a flac " + File(seconds + ".mkv"));
  }
  const Result brief = Lumov({"render", "reverse", "-i", File("10.mkv"), "-o", File("b.mkv")});
  ASSERT_EQ(brief.status, 0) << brief.err;
  const Result whole = Lumov({"render", "reverse", "-i", File("600.mkv"), "-o", File("w.mkv")});
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_LT(whole.peakKilobytes - brief.peakKilobytes, 16 * 1024)
      << "10 s: " << brief.peakKilobytes << " kB, 600 s: " << whole.peakKilobytes << " kB";
  // The end of the reversed track is the beginning of the input's.
  const std::string start = Decoded(File("600.mkv"), "a", "-t 1 -f s16le");
  const std::string end = Decoded(File("w.mkv"), "a", "-af areverse,atrim=end=1 -f s16le");
  EXPECT_EQ(end.size(), size_t(48000 * 4));
  EXPECT_TRUE(start == end);
}

// Each reader of the input opens it once, whatever the paths it takes: the pictures in order
// (their index pass included), the pictures in any order for Reverse's frame source, the streams
// written beside the pictures, and the sound Reverse plays backwards, read whole ahead of them.
TEST_F(MediaTest, EachReaderOpensTheInputOnce) {
  if (std::system("strace -f -e trace=openat -o /dev/null true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "strace is needed, and allowed to trace, to count the openings";
  const std::string input = File("clip.mp4");
  Ffmpeg(
      "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i sine=duration=2 "
      "-c:v libx264 -g 10 -c:a aac -shortest '" +
      input + "'");
  const auto openings = [&](const std::string& effect) {
    const std::string trace = File(effect + ".trace");
    // LeakSanitizer cannot run under ptrace; the other test runs look for leaks.
    Shell("env -u LUMOV_PLUGIN_PATH ASAN_OPTIONS=detect_leaks=0 strace -f -e trace=openat -o '" +
          trace + "' " LUMOV_BINARY " -q render " + effect + " -i '" + input + "' -o '" +
          File(effect + ".mp4") + "'");
    std::ifstream lines(trace);
    int count = 0;
    for (std::string line; std::getline(lines, line);)
      count += line.find('"' + input + '"') != std::string::npos ? 1 : 0;
    return count;
  };
  EXPECT_EQ(openings("Mirror"), 2);
  EXPECT_EQ(openings("Reverse"), 4);
}

TEST_F(MediaTest, RotatedClipsAreTurnedUprightUnlessAskedNotTo) {
  const std::string stored = File("stored.mp4");
  Ffmpeg(
      "-f lavfi -i testsrc2=size=48x32:rate=25 -frames:v 5 -c:v libx264rgb -qp 0 -pix_fmt "
      "bgr0 " +
      stored);
  for (const int degrees : {90, 180, 270}) {
    const std::string input = File(std::string("r") + std::to_string(degrees) + ".mp4");
    Ffmpeg("-i " + stored + " -c copy -metadata:s:v:0 rotate=" + std::to_string(degrees) + " " +
           input);
    ASSERT_EQ(Probe(input, "-show_entries stream_side_data=rotation"),
              std::to_string(degrees == 270   ? -90
                             : degrees == 180 ? -180
                                              : degrees) +
                  "\n");
    const std::string where = "rotated by " + std::to_string(degrees);
    // Turned as the ffmpeg program turns it.
    Result result = Lumov({"render", "mirror", "-i", input, "-o", File("up.mkv")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Has(result.err,
                    "video turned upright (rotated by " + std::to_string(degrees) + " degrees)"))
        << result.err;
    EXPECT_TRUE(Decoded(File("up.mkv"), "v", "-f rawvideo -pix_fmt bgr24") ==
                Decoded(input, "v", "-f rawvideo -pix_fmt bgr24"))
        << where;
    // As stored; Matroska has no place for the rotation, and a note says so.
    result = Lumov({"render", "mirror", "-i", input, "-o", File("kept.mkv"), "--no-autorotate"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Has(result.err, "video rotation of " + std::to_string(degrees) +
                                    " degrees left out (matroska does not carry it)"))
        << result.err;
    EXPECT_TRUE(Decoded(File("kept.mkv"), "v", "-f rawvideo -pix_fmt bgr24") ==
                Decoded(stored, "v", "-f rawvideo -pix_fmt bgr24"))
        << where;
  }
  // A container that carries a rotation gets none from a turned clip, and the input's from one
  // left as stored.
  const std::string input = File("r90.mp4");
  Result result = Lumov({"render", "mirror", "-i", input, "-o", File("up.mp4")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Probe(File("up.mp4"), "-show_entries stream=width,height"), "32\n48\n");
  EXPECT_EQ(Probe(File("up.mp4"), "-show_entries stream_side_data=rotation"), "");
  result = Lumov({"render", "mirror", "-i", input, "-o", File("kept.mp4"), "--no-autorotate"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(Has(result.err, "video rotation of 90 degrees kept")) << result.err;
  EXPECT_EQ(Probe(File("kept.mp4"), "-show_entries stream=width,height"), "48\n32\n");
  EXPECT_EQ(Probe(File("kept.mp4"), "-show_entries stream_side_data=rotation"), "90\n");
}

TEST_F(MediaTest, SubtitlesGoWhereTheContainerTakesThemAndFollowThePictures) {
  std::ofstream(File("words.srt")) << "1\n00:00:00,200 --> 00:00:00,600\nfirst\n\n"
                                      "2\n00:00:01,200 --> 00:00:01,600\nsecond\n";
  std::ofstream(File("meta.txt")) << ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\n"
                                     "title=All\n";
  const std::string input = File("in.mkv");
  Ffmpeg("-f lavfi -i testsrc2=size=32x32:rate=25 -i " + File("words.srt") + " -i " +
         File("meta.txt") +
         " -map 0:v -map 1:s -map_chapters 2 -t 2 -c:v ffv1 -c:s srt -metadata:s:s:0 "
         "language=deu " +
         input);
  Result result = Lumov({"render", "mirror", "-i", input, "-o", File("out.mkv")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(Has(result.err, "stream 1 (subtitle subrip, deu): copied")) << result.err;
  EXPECT_EQ(Probe(File("out.mkv"),
                  "-select_streams s -show_entries stream=codec_name:stream_tags=language"),
            "subrip\ndeu\n");
  EXPECT_EQ(Probe(File("out.mkv"), "-select_streams s -show_entries packet=pts_time"),
            "0.200000\n1.200000\n");
  // The part from frame 25 on begins one second later.
  result = Lumov({"render", "mirror", "-i", input, "-o", File("part.mkv"), "--frames", "25:"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Probe(File("part.mkv"), "-select_streams s -show_entries packet=pts_time"),
            "0.200000\n");
  result = Lumov({"render", "mirror", "-i", input, "-o", File("out.mp4")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(Has(result.err,
                  "stream 1 (subtitle subrip, deu): left out (mp4 does not take "
                  "subrip)"))
      << result.err;
  // MP4 keeps its chapters in a track of their own, which goes with them and only once.
  EXPECT_EQ(Probe(File("out.mp4"), "-show_entries stream=codec_type"), "video\ndata\n");
  result = Lumov({"render", "mirror", "-i", File("out.mp4"), "-o", File("again.mp4")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(Has(result.err, "stream 1 (data bin_data, eng): left out (the chapters' own track)"))
      << result.err;
  EXPECT_EQ(Probe(File("again.mp4"), "-show_entries stream=codec_type"), "video\ndata\n");
  EXPECT_EQ(Probe(File("again.mp4"), "-show_entries chapter_tags=title"), "All\n");
  result = Lumov({"render", "reverse", "-i", input, "-o", File("back.mkv")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(Has(result.err,
                  "stream 1 (subtitle subrip, deu): left out (the pictures play "
                  "backwards)"))
      << result.err;
  EXPECT_TRUE(Has(result.err, "1 chapter left out (the pictures play backwards)")) << result.err;
  EXPECT_EQ(Probe(File("back.mkv"), "-show_entries stream=codec_type"), "video\n");
  EXPECT_EQ(Probe(File("back.mkv"), "-show_entries chapter=id"), "");
}

// A clip as phones record them: 30 frames a second, with frames 20 on 0.7 s later (made with
// setpts, kept so by -fps_mode vfr), and a tone whose pitch rises, so that sound from another time
// differs.
class VariableRateTest : public MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    if (IsSkipped()) return;
    Ffmpeg(
        "-f lavfi -i testsrc2=size=32x24:rate=30 -f lavfi -i "
        "'aevalsrc=sin(2*PI*(200+300*t)*t):s=48000' -t 3 -vf "
        "\"setpts='if(gte(N,20),PTS+0.7/TB,PTS)'\" -fps_mode vfr -c:v ffv1 -pix_fmt bgr0 "
        "-c:a pcm_s16le " +
        input);
  }

  // When each picture of `file` is shown, in presentation order, one a line.
  std::vector<double> Times(const std::string& file) {
    std::vector<double> times;
    std::istringstream lines(Probe(file, "-select_streams v -show_entries packet=pts_time"));
    for (std::string line; std::getline(lines, line);) times.push_back(std::stod(line));
    std::sort(times.begin(), times.end());
    return times;
  }

  const std::string input = File("vfr.mkv");
};

constexpr int kVfrSampleRate = 48000;

TEST_F(VariableRateTest, PicturesKeepTheirTimesAndTheSoundStaysInStep) {
  const std::vector<double> times = Times(input);
  ASSERT_EQ(times.size(), 69u);
  ASSERT_DOUBLE_EQ(times[19], 0.633);
  ASSERT_DOUBLE_EQ(times[20], 1.367);
  // Every container that holds times keeps each picture's; the lossless one shows at any moment
  // the input's picture of that moment, and the sound, copied, is the input's.
  for (const std::string name : {"out.mkv", "out.mp4", "out.nut"}) {
    const Result result = Lumov({"render", "mirror", "-i", input, "-o", File(name)});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Times(File(name)), times) << name;
  }
  // A phone's MP4 counts 90000 ticks a second, more than MPEG-4 Part 2 takes: its pictures are
  // timed to the millisecond, and it says so.
  Ffmpeg("-i " + input + " -map 0:v -c:v libx264 -fps_mode passthrough -video_track_timescale " +
         "90000 " + File("phone.mp4"));
  Result coarse = Lumov(
      {"render", "mirror", "-i", File("phone.mp4"), "-o", File("mpeg4.mp4"), "--codec", "mpeg4"});
  ASSERT_EQ(coarse.status, 0) << coarse.err;
  EXPECT_TRUE(Has(coarse.err, "the pictures' times kept to the millisecond (the mpeg4 encoder"))
      << coarse.err;
  EXPECT_EQ(Times(File("mpeg4.mp4")), times);
  const std::string atEveryFrame = "-vf fps=30 -f rawvideo -pix_fmt bgr24";
  EXPECT_TRUE(Decoded(File("out.mkv"), "v", atEveryFrame) == Decoded(input, "v", atEveryFrame));
  EXPECT_EQ(StreamMd5(File("out.mkv"), "a"), StreamMd5(input, "a"));

  // Backwards, each picture lasts as long as it did: the gap comes 0.7 s before the end.
  Result result = Lumov({"render", "reverse", "-i", input, "-o", File("back.mkv")});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<double> back = Times(File("back.mkv"));
  const double end = times.back() + 1.0 / 30;
  ASSERT_EQ(back.size(), times.size());
  for (size_t frame = 1; frame < back.size(); ++frame)
    EXPECT_NEAR(back[frame], end - times[times.size() - frame], 0.001) << frame;

  // Frames 30 to 50, shown from 1.7 s to 2.4 s: their pictures at their times from there, and the
  // sound of those 0.7 s.
  ASSERT_DOUBLE_EQ(times[30], 1.7);
  ASSERT_DOUBLE_EQ(times[51], 2.4);
  result = Lumov({"render", "mirror", "-i", input, "-o", File("part.mkv"), "--frames", "30:50"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<double> shown = Times(File("part.mkv"));
  ASSERT_EQ(shown.size(), 21u);
  for (size_t frame = 0; frame < shown.size(); ++frame)
    EXPECT_NEAR(shown[frame], times[30 + frame] - 1.7, 1e-6) << frame;
  const std::string sound = Decoded(input, "a");
  const size_t first = size_t(1.7 * kVfrSampleRate);
  const size_t samples = size_t(0.7 * kVfrSampleRate);
  ASSERT_GE(sound.size(), (first + samples) * 2);
  const std::string cut = Decoded(File("part.mkv"), "a");
  EXPECT_EQ(cut.size(), samples * 2);
  // Matroska times the sound's packets to the millisecond: the cut lies within 48 samples.
  const size_t found = sound.find(cut.substr(0, 2000));
  ASSERT_NE(found, std::string::npos) << "not the input's sound";
  EXPECT_NEAR(double(found / 2), double(first), 48.0);

  // Parts keep their pictures' times in the whole render, so that joined they are the whole,
  // with its sound.
  for (const std::string part : {"1", "2", "3"}) {
    result = Lumov({"render", "mirror", "-i", input, "--part", part + "/3", "-o",
                    File("part" + part + ".mp4")});
    ASSERT_EQ(result.status, 0) << result.err;
  }
  result = Lumov(
      {"join", File("part1.mp4"), File("part2.mp4"), File("part3.mp4"), "-o", File("joined.mp4")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Times(File("joined.mp4")), times);
  EXPECT_TRUE(Decoded(File("joined.mp4"), "a") == Decoded(File("out.mp4"), "a"))
      << "the joined sound is not the whole render's";
}

// y4m holds one frame rate: as FFmpeg does by default, the picture before the gap is repeated
// over it, which the render says. Parts of such an output would not line up.
TEST_F(VariableRateTest, AnOutputOfOneFrameRateRepeatsPicturesOverTheGapAndSaysSo) {
  Result result = Lumov({"render", "mirror", "-i", input, "-o", File("out.y4m")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(Has(result.err, "lumov: " + File("out.y4m") +
                                  ": yuv4mpegpipe holds one frame rate: 21 pictures repeated and "
                                  "0 dropped to show each frame at its time (30 fps)\n"))
      << result.err;
  // 3 s at 30 frames a second, each the one the input shows at that time (the same conversion
  // to 4:2:0 on both sides: lumov's own, of the lossless render).
  ASSERT_EQ(Lumov({"render", "mirror", "-i", input, "-o", File("out.mkv")}).status, 0);
  const std::string pictures = Decoded(File("out.y4m"), "v", "-f rawvideo");
  EXPECT_EQ(pictures.size(), size_t(90 * 32 * 24 * 3 / 2));
  result = Lumov({"render", "mirror", "-i", File("out.mkv"), "-o", File("again.y4m")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(Decoded(File("again.y4m"), "v", "-f rawvideo") == pictures);
  EXPECT_TRUE(Decoded(File("out.y4m"), "v", "-vf select='eq(n\\,20)' -f rawvideo") ==
              Decoded(File("out.y4m"), "v", "-vf select='eq(n\\,40)' -f rawvideo"))
      << "frame 19 is shown until 1.367 s";

  // Read as it comes from a pipe, in AVI's time base of one frame, whose gap is a jump of the
  // frames' times by 21.
  Ffmpeg("-i " + input + " -map 0:v -c:v ffv1 " + File("in.avi"));
  const std::string piped = Shell("'" + std::string(LUMOV_BINARY) + "' render mirror -i - -o '" +
                                  File("piped.y4m") + "' < '" + File("in.avi") + "' 2>&1");
  EXPECT_TRUE(Has(piped, "21 pictures repeated and 0 dropped")) << piped;
  EXPECT_TRUE(Decoded(File("piped.y4m"), "v", "-f rawvideo") == pictures);

  result = Lumov({"render", "mirror", "-i", input, "--part", "1/2", "-o", File("part.y4m")});
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(Has(result.err, "holds one frame rate, and the frames of")) << result.err;
}

TEST_F(MediaTest, SoundLongerThanThePicturesEndsWithTheLastFrame) {
  // 1 s of pictures; 5 s of AAC and of PCM sound; and a track without a single sample.
  const std::string input = File("in.mkv");
  Ffmpeg(
      "-f lavfi -i testsrc2=size=32x24:rate=25:duration=1 -f lavfi -i "
      "sine=f=440:r=48000:duration=5 -f lavfi -i sine=f=660:r=48000:duration=5 -f s16le -ar "
      "48000 -ac 1 -i /dev/null -map 0 -map 1 -map 2 -map 3 -c:v ffv1 -c:a:0 aac -c:a:1 "
      "pcm_s16le -c:a:2 pcm_s16le " +
      input);
  for (const std::string name : {"out.mkv", "out.mp4"}) {
    const Result result = Lumov({"render", "mirror", "-i", input, "-o", File(name)});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(Has(result.err, "stream 3 (audio pcm_s16le): left out (it holds nothing)"))
        << result.err;
    EXPECT_EQ(Probe(File(name), "-show_entries stream=codec_type"), "video\naudio\naudio\n");
    const double length = std::stod(Probe(File(name), "-show_entries format=duration"));
    EXPECT_NEAR(length, 1.0, 0.05) << name;
    // AAC frames hold 1024 samples, and the encoder adds as many before the first: the sound
    // decoded is the pictures' second within a frame or two.
    const size_t samples = Decoded(File(name), "a:0").size() / 2;
    EXPECT_GE(samples, 48000u - 1024) << name;
    EXPECT_LE(samples, 48000u + 2048) << name;
  }
  const Result result = Lumov({"render", "mirror", "-i", input, "-o", File("again.mkv")});
  EXPECT_TRUE(Has(result.err, "stream 2 (audio pcm_s16le): copied, cut at the frames"))
      << result.err;
  EXPECT_TRUE(Decoded(File("again.mkv"), "a:1") == Decoded(input, "a:1").substr(0, 48000 * 2));
}

// An event that begins before the frames, or ends after them, is cut to them: read from the
// start (frames 10 on) or from a point shortly before the frames (frames 50 on).
TEST_F(MediaTest, SubtitlesAreCutToTheFramesAtBothEnds) {
  std::ofstream(File("words.srt")) << "1\n00:00:00,500 --> 00:00:03,000\nearly\n\n"
                                      "2\n00:00:04,000 --> 00:00:09,000\nlong\n";
  const std::string input = File("in.mkv");
  Ffmpeg("-f lavfi -i testsrc2=size=32x32:rate=25:duration=10 -i " + File("words.srt") +
         " -map 0 -map 1 -c:v ffv1 -c:s srt " + input);
  for (const auto& [frames, events, length] :
       {std::tuple{"50:149", "0.000000,1.000000\n2.000000,2.000000\n", "4.000000\n"},
        std::tuple{"10:99", "0.100000,2.500000\n", "3.600000\n"}}) {
    const Result result =
        Lumov({"render", "mirror", "-i", input, "-o", File("out.mkv"), "--frames", frames});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(
        Shell("ffprobe -v error -select_streams s -show_entries packet=pts_time,duration_time "
              "-of csv=p=0 '" +
              File("out.mkv") + "'"),
        events)
        << frames;
    EXPECT_EQ(Probe(File("out.mkv"), "-show_entries format=duration"), length) << frames;
  }
}

// The parts of a render joined give the whole render: its pictures, and its sound copied, cut or
// played backwards, subtitles, chapters, tags and rotation, stream for stream and frame for frame.
TEST_F(MediaTest, JoinedPartsAreTheWholeRenderInEveryStream) {
  std::ofstream(File("words.srt")) << "1\n00:00:00,300 --> 00:00:00,900\nfirst\n\n"
                                      "2\n00:00:01,100 --> 00:00:01,800\nsecond\n";
  std::ofstream(File("meta.txt")) << ";FFMETADATA1\ntitle=Holiday\n"
                                     "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=700\ntitle=One\n"
                                     "[CHAPTER]\nTIMEBASE=1/1000\nSTART=700\nEND=2000\ntitle=Two\n";
  // AAC, whose first samples come before the first picture, and PCM; subtitles and chapters.
  const std::string mkv = File("in.mkv");
  Ffmpeg(
      "-f lavfi -i testsrc2=size=48x32:rate=25 -f lavfi -i sine=f=440:r=48000 -f lavfi -i "
      "sine=f=660:r=44100 -i " +
      File("words.srt") + " -i " + File("meta.txt") +
      " -map 0:v -map 1:a -map 2:a -map 3:s -map_metadata 4 -map_chapters 4 -t 2 -c:v libx264 "
      "-c:a:0 aac -c:a:1 pcm_s16le -c:s srt -metadata:s:a:0 language=eng " +
      mkv);
  // A phone's clip: H.264 turned by 90 degrees, AAC and QuickTime text.
  const std::string mp4 = File("in.mp4");
  Ffmpeg("-f lavfi -i testsrc2=size=48x32:rate=25 -f lavfi -i sine=f=440:r=48000 -i " +
         File("words.srt") + " -t 2 -c:v libx264 -c:a aac -c:s mov_text " + File("flat.mp4"));
  Ffmpeg("-i " + File("flat.mp4") + " -map 0 -c copy -metadata:s:v:0 rotate=90 " + mp4);
  const struct {
    std::vector<std::string> render;  // after "render"
    std::string output;
    int parts;
  } cases[] = {
      {{"mirror", "-i", mkv, "-p", "Vertical type=1"}, ".mkv", 3},
      {{"multiple", "-i", mkv, "-p", "Number of Blocks=2@0,5@49"}, ".mkv", 3},
      {{"hotspot", "-i", mkv, "-p", "Radius=30"}, ".mkv", 3},
      {{"hotspotmove", "-i", mkv}, ".mkv", 3},
      // The sound played backwards, and without the subtitles and chapters.
      {{"reverse", "-i", mkv}, ".mkv", 3},
      // Cut to the frames: AAC encoded again, PCM cut to the sample; 10 frames in 4 parts.
      {{"mirror", "-i", mkv, "--frames", "20:29"}, ".mkv", 4},
      {{"reverse", "-i", mkv, "--frames", "5:40", "--audio", "copy"}, ".mkv", 3},
      // The rotation kept in a container that carries it; lossless H.264 pictures.
      {{"mirror", "-i", mp4, "--no-autorotate", "--crf", "0"}, ".mp4", 3},
  };
  for (const auto& c : cases) {
    std::string what;
    for (const std::string& argument : c.render) what += argument + " ";
    std::vector<std::string> whole = {"-q", "render"};
    whole.insert(whole.end(), c.render.begin(), c.render.end());
    whole.insert(whole.end(), {"-o", File("whole" + c.output)});
    Result result = Lumov(whole);
    ASSERT_EQ(result.status, 0) << what << result.err;
    std::vector<std::string> join = {"-q", "join"};
    for (int k = 1; k <= c.parts; ++k) {
      std::vector<std::string> part = whole;
      part.back() = File("part" + std::to_string(k) + c.output);
      part.insert(part.end(), {"--part", std::to_string(k) + "/" + std::to_string(c.parts)});
      result = Lumov(part);
      ASSERT_EQ(result.status, 0) << what << result.err;
      join.push_back(part[part.size() - 3]);
    }
    join.insert(join.end(), {"-o", File("joined" + c.output)});
    result = Lumov(join);
    ASSERT_EQ(result.status, 0) << what << result.err;
    const std::string expected = EveryStream(File("whole" + c.output));
    EXPECT_TRUE(Has(expected, "audio")) << what << expected;
    EXPECT_EQ(EveryStream(File("joined" + c.output)), expected) << what;
  }
}

// The input is read again by the join, where the parts say it was or where it is told; it must
// be the file the parts were rendered from.
TEST_F(MediaTest, JoinReadsTheInputWhereItWasOrWhereItIsToldAndOnlyThatFile) {
  const std::string input = File("in.mkv");
  Ffmpeg(
      "-f lavfi -i testsrc2=size=32x32:rate=25 -f lavfi -i sine=r=48000 -t 1 -c:v ffv1 "
      "-c:a aac " +
      input);
  Ffmpeg(
      "-f lavfi -i testsrc2=size=32x32:rate=25 -f lavfi -i sine=r=48000 -t 1 -c:v ffv1 "
      "-c:a aac -metadata title=Other " +
      File("other.mkv"));
  ASSERT_EQ(Lumov({"-q", "render", "mirror", "-i", input, "-o", File("whole.mkv")}).status, 0);
  for (const std::string k : {"1", "2"}) {
    ASSERT_EQ(Lumov({"-q", "render", "mirror", "-i", input, "-o", File("p" + k + ".mkv"), "--part",
                     k + "/2"})
                  .status,
              0);
  }
  std::filesystem::create_directory(File("elsewhere"));
  std::filesystem::rename(input, File("elsewhere/moved.mkv"));
  const struct {
    std::vector<std::string> input;  // -i and its value, or nothing
    int status;
    std::string message;
  } cases[] = {
      {{},
       1,
       "lumov: cannot join: the parts were rendered from " + input +
           ", which the join needs for what the whole render keeps besides the pictures: " + input +
           ": No such file or directory (give its place on this machine with -i INPUT)\n"},
      {{"-i", File("other.mkv")}, 2, "is not the input the parts were rendered from"},
      {{"-i", File("elsewhere")},
       2,
       "lumov: cannot join: " + File("elsewhere") + ", the input, is not a file\n"},
      {{"-i", File("elsewhere/moved.mkv")}, 0, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> join = {"-q",           "join", File("p1.mkv"),
                                     File("p2.mkv"), "-o",   File("joined.mkv")};
    join.insert(join.end(), c.input.begin(), c.input.end());
    const Result result = Lumov(join);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_TRUE(Has(result.err, c.message)) << result.err;
    EXPECT_EQ(std::filesystem::exists(File("joined.mkv")), c.status == 0) << c.message;
  }
  EXPECT_EQ(EveryStream(File("joined.mkv")), EveryStream(File("whole.mkv")));
}

}  // namespace
}  // namespace lumov::test
