// lumov join end to end: what parts of renders of every kind of input join into, and the files a
// join and a render create.
#include "lumov_runner.h"

namespace lumov::test {
namespace {

constexpr int kWidth = 62;
constexpr int kHeight = 46;

// The parts of a render of an image sequence join as those of a video do, the join reading the
// sequence for the whole render's time.
TEST_F(LumovTest, PartsOfAnImageSequenceJoinIntoTheWholeRender) {
  fs::create_directory(File("pictures"));
  Ffmpeg("-f lavfi -i testsrc2=size=62x46:rate=25 -frames:v 6 " +
         File("pictures/f_%04d.png").string());
  const std::string pattern = File("pictures/f_%04d.png").string();
  for (const std::string k : {"1", "2"}) {
    const Result part = Lumov({"-q", "render", "mirror", "-i", pattern, "-p", "Vertical type=1",
                               "--part", k + "/2", "-o", File("p" + k + ".mkv").string()});
    ASSERT_EQ(part.status, 0) << part.err;
  }
  ASSERT_EQ(Lumov({"-q", "render", "mirror", "-i", pattern, "-p", "Vertical type=1", "-o",
                   File("whole.mkv").string()})
                .status,
            0);
  const Result join = Lumov({"-q", "join", File("p1.mkv").string(), File("p2.mkv").string(), "-o",
                             File("joined.mkv").string()});
  ASSERT_EQ(join.status, 0) << join.err;
  const Frames whole = Decode(File("whole.mkv"), kWidth, kHeight);
  EXPECT_EQ(whole.pictures.size(), 6u);
  EXPECT_TRUE(Decode(File("joined.mkv"), kWidth, kHeight).pictures == whole.pictures);
}

// H.264 parts of a clip whose frames are not evenly timed: a frame missing just after a part's
// start makes its encoder's decoding times reach back into the part before.
TEST_F(LumovTest, UnevenlyTimedH264PartsJoinWhereverAFrameIsMissing) {
  for (const int dropped : {4, 5, 9}) {
    const std::string what = "frame " + std::to_string(dropped) + " dropped";
    Ffmpeg("-f lavfi -i testsrc2=size=62x46:rate=25 -frames:v 13 -vf select='not(eq(n\\," +
           std::to_string(dropped) + "))' -vsync vfr -c:v libx264 -pix_fmt yuv420p " +
           File("in.mp4").string());
    std::vector<std::string> join = {"join"};
    for (const std::string k : {"1", "2", "3"}) {
      const Result part = Lumov({"-q", "render", "mirror", "-i", File("in.mp4").string(), "--part",
                                 k + "/3", "-o", File("p" + k + ".mp4").string()});
      ASSERT_EQ(part.status, 0) << what << ": " << part.err;
      join.push_back(File("p" + k + ".mp4").string());
    }
    join.insert(join.end(), {"-o", File("joined.mp4").string()});
    const Result joined = Lumov(join);
    ASSERT_EQ(joined.status, 0) << what << ": " << joined.err;
    // Its pictures are shown when the whole render shows them.
    ASSERT_EQ(Lumov({"-q", "render", "mirror", "-i", File("in.mp4").string(), "-o",
                     File("whole.mp4").string()})
                  .status,
              0);
    const auto times = [&](const std::string& name) {
      const std::string probe = "ffprobe -v error -show_entries frame=pts -of csv=p=0 " +
                                File(name).string() + " > " + File("times").string();
      EXPECT_EQ(std::system(probe.c_str()), 0) << probe;
      std::vector<std::string> shown;
      for (const std::string& line : Lines(ReadFile(File("times")))) {
        if (!line.empty()) shown.push_back(line.substr(0, line.find(',')));
      }
      return shown;
    };
    EXPECT_EQ(times("joined.mp4"), times("whole.mp4")) << what;
  }
}

// The input is known by its packets to its last byte: a copy with one byte changed near
// its end is not it.
TEST_F(LumovTest, AJoinRefusesAnInputChangedNearItsEnd) {
  Ffmpeg("-f lavfi -i testsrc2=size=640x480:rate=25 -frames:v 4 -pix_fmt yuv420p " +
         File("in.y4m").string());
  std::string copy = ReadFile(File("in.y4m"));
  ASSERT_GT(copy.size(), 1800000u);
  copy[copy.size() - 10] ^= 1;
  std::ofstream(File("copy.y4m"), std::ios::binary) << copy;
  std::vector<std::string> join = {"join"};
  for (const std::string k : {"1", "2"}) {
    const Result part = Lumov({"-q", "render", "mirror", "-i", File("in.y4m").string(), "--part",
                               k + "/2", "-o", File("p" + k + ".mkv").string()});
    ASSERT_EQ(part.status, 0) << part.err;
    join.push_back(File("p" + k + ".mkv").string());
  }
  join.insert(join.end(), {"-o", File("joined.mkv").string(), "-i"});
  Result result = Lumov([&] {
    auto arguments = join;
    arguments.push_back(File("copy.y4m").string());
    return arguments;
  }());
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_NE(result.err.find("cannot join: " + File("copy.y4m").string() +
                            " is not the input the parts were rendered from"),
            std::string::npos)
      << result.err;
  EXPECT_FALSE(fs::exists(File("joined.mkv")));
  join.push_back(File("in.y4m").string());
  result = Lumov(join);
  EXPECT_EQ(result.status, 0) << result.err;
}

// A new file gets the mode of a plainly created one, whatever the temporary it was written to had.
TEST_F(LumovTest, NewOutputsOfARenderAndAJoinHaveTheModeTheUmaskLeaves) {
  const mode_t previous = ::umask(022);
  for (const std::string extension : {".mkv", ".y4m"}) {
    for (const std::string k : {"1", "2"}) {
      ASSERT_EQ(Lumov({"-q", "render", "mirror", "-i", "sample:16x16:4", "--part", k + "/2", "-o",
                       File("p" + k + extension).string()})
                    .status,
                0);
    }
    ASSERT_EQ(Lumov({"-q", "join", File("p1" + extension).string(), File("p2" + extension).string(),
                     "-o", File("joined" + extension).string()})
                  .status,
              0);
    for (const std::string name : {"p1", "joined"}) {
      EXPECT_EQ(fs::status(File(name + extension)).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                    fs::perms::others_read)
          << name << extension;
    }
  }
  ::umask(previous);
}

}  // namespace
}  // namespace lumov::test
