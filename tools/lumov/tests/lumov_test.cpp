// The tool as a user runs it: the real binary in a child process, its files read back with the
// ffmpeg command-line program (independent of the tool's own reader) and compared with what each
// effect must make of the input.
#include <sys/ioctl.h>

#include <array>
#include <tuple>

#include "lumov_runner.h"

namespace lumov::test {
namespace {

// The cases that take the render stages' threads through their hand-overs, errors and stops: CMake
// labels this suite so that scripts/test runs it again under ThreadSanitizer.
class LumovStagesTest : public LumovTest {};

// Under a sanitizer, whose own memory hides the tool's peak.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
// Without ASan or TSan the peak-memory tests run, and JoinFollowsTheRulesOfARender builds its long
// part from 200000 frames instead of 10000.
constexpr bool kSanitized = false;
#endif

// Used by most clips. At 62x46, Multiple with 3 blocks makes tiles of 62/3 = 20 by 46/3 = 15
// pixels, so Grid leaves columns 60-61 and row 45 uncovered. A 180-degree turn maps (0,0) to
// (61,45).
constexpr int kWidth = 62;
constexpr int kHeight = 46;
// Nine frames split evenly into three parts of three (frames 0-2, 3-5, 6-8), which the part tests
// rely on. ReverseTurnsTheFieldsAround also uses 8 (kFrames - 1) to get an even count.
constexpr int kFrames = 9;

// Checks the exact count and order of the five modules, so a module added, dropped or sorted
// differently fails here before any field of a line is compared.
TEST_F(LumovTest, ListShowsOneLinePerModuleWithItsRegistration) {
  const Result result = Lumov({"list"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto lines = Lines(result.out);
  // ASSERT rather than EXPECT: the loop below indexes `expected[i]` for every output line, so a
  // sixth line would read past the table.
  ASSERT_EQ(lines.size(), 5u) << result.out;
  const std::vector<std::vector<std::string>> expected = {
      {"Hotspot ", "Hotspot (V1.0 by Lumo)", "{C0340313-02D5-4D8E-ABFB-DF916DE4659B}",
       "LumovHotspot.fex"},
      {"HotspotMove ", "HotspotMove (V1.0 by Lumo)", "{6AB20A8B-64ED-4BA9-B327-2C2BE469C4B8}",
       "LumovHotspotMove.fex"},
      {"Mirror ", "Mirror (V1.2 by Lumo)", "{2CF5CDA2-BA06-4102-8E1B-FEEB6D83D1F9}",
       "LumovMirror.fex"},
      {"Multiple ", "Multiple (V1.1 by Lumo)", "{7A6FEFC1-E03C-479D-9B65-7B7B54EAF993}",
       "LumovMultiple.fex"},
      {"Reverse ", "Reverse (V1.1 by Lumo)", "{79FB05E4-D87E-41F2-AB96-966343AD58E5}",
       "LumovReverse.fex"},
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    // `rfind(part, 0) == 0` tests "starts with". Each short name in the table ends in a space, so
    // "Hotspot " cannot match the line of HotspotMove.
    EXPECT_EQ(lines[i].rfind(expected[i][0], 0), 0u) << lines[i];
    for (const std::string& part : expected[i])
      EXPECT_NE(lines[i].find(part), std::string::npos) << lines[i];
    // The two spaces on each side make the vendor and version count only as columns of their own,
    // not as text inside a longer name or number.
    EXPECT_NE(lines[i].find("  Lumo Video Plugins  "), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find("  1.0  "), std::string::npos) << lines[i];
  }
}

// The fixture's Start unsets LUMOV_PLUGIN_PATH in the child. The three runs therefore cover an
// explicit --plugins directory, a module file named directly, and a directory with no modules.
TEST_F(LumovTest, ModulesAreFoundInTheDirectoryGivenOrNotAtAll) {
  const Result given = Lumov({"--plugins", LUMOV_PLUGIN_DIR, "list"});
  ASSERT_EQ(given.status, 0) << given.err;
  EXPECT_EQ(Lines(given.out).size(), 5u) << given.out;
  // `info` takes a module file path in place of an effect name. The first line of its output is
  // the full name with version, as `list` shows it.
  const Result byPath = Lumov({"info", PluginPath("LumovMirror")});
  ASSERT_EQ(byPath.status, 0) << byPath.err;
  EXPECT_EQ(Lines(byPath.out).front(), "Mirror (V1.2 by Lumo)");
  // `dir` is the fixture's own temporary directory and holds no module files at this point, so the
  // run must fail with status 1 and exactly this one-line message.
  const Result none = Lumov({"--plugins", dir.Path().string(), "list"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "lumov: no plug-in modules found in " + dir.Path().string() +
                          " (use --plugins DIR or LUMOV_PLUGIN_PATH)\n");
}

// The effect names mix upper and lower case ("MULTIPLE", "hotspotmove"), so lookup must ignore
// case. Each expected part is a whole table row, so its column spacing is checked too.
TEST_F(LumovTest, InfoShowsTheDeclaredParameters) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"mirror",
       {"0  Vertical type    choice  0 to 3        0 \"None\"",
        "1  Horizontal type  choice  0 to 3        0 \"None\"",
        "choices of 1 \"Horizontal type\": 0 \"None\", 1 \"Top frame side\", 2 \"Bottom frame "
        "side\", 3 \"Complete frame\""}},
      {"MULTIPLE",
       {"0  Number of Blocks   integer  2 to 10   1     2",
        "4  Frame Color Blue   integer  0 to 255  1     0"}},
      {"Hotspot",
       {"2  Radius                real    10 to 100    0.1   25",
        "6  Transition            on/off  off, on            on",
        "7  Future use            real    -100 to 100  0.1   0"}},
      {"hotspotmove",
       {"0  Display/Render:       choice  0 to 2             0 \"Start Position\"",
        "9  Transition            on/off  off, on            on"}},
      {"reverse", {"Reverse (V1.1 by Lumo)", "no parameters"}},
  };
  // Each effect runs as its own `info` call. ASSERT stops at the first failing one, and each
  // missing row is reported with the whole output for comparison.
  for (const auto& [effect, parts] : cases) {
    const Result result = Lumov({"info", effect});
    ASSERT_EQ(result.status, 0) << effect << ": " << result.err;
    for (const std::string& part : parts)
      EXPECT_NE(result.out.find(part), std::string::npos) << effect << " lacks " << part << "\n"
                                                          << result.out;
  }
}

// Setting both Mirror types to "Complete frame" must turn every picture by 180 degrees: output
// pixel (x, y) equals source pixel (61 - x, 45 - y) of the same frame.
TEST_F(LumovStagesTest, MirrorCompleteFrameInBothTurnsTheInputBy180Degrees) {
  const fs::path input = MakeClip("in.mkv", kWidth, kHeight, kFrames);
  // Decoded by ffmpeg itself, so the expected pictures do not depend on the tool's reader. The
  // ASSERT confirms ffmpeg gave all nine before any comparison.
  const Frames source = Decode(input, kWidth, kHeight);
  ASSERT_EQ(source.pictures.size(), size_t(kFrames));
  // Full labels, and the shortest beginnings that name one label only.
  for (const auto& [depth, vertical] :
       {std::pair{"32", "Vertical type=Complete frame"}, std::pair{"24", "vert=compl"}}) {
    // Each case writes both a video file and a numbered PNG sequence. Decode reads the `%02d`
    // pattern back through ffmpeg's image-sequence input, so the sequence is compared as one clip.
    for (const std::string name : {"turned.mkv", "turned_%02d.png"}) {
      // "1=3" sets a parameter by its index: index 1 is "Horizontal type" and choice 3 is
      // "Complete frame", as InfoShowsTheDeclaredParameters lists them.
      const Result result =
          Lumov({"render", "mirror", "-i", input.string(), "-o", File(name).string(), "-p",
                 vertical, "-p", "1=3", "--depth", depth});
      ASSERT_EQ(result.status, 0) << result.err;
      const Frames turned = Decode(File(name), kWidth, kHeight);
      EXPECT_TRUE(SameUnder(turned, source,
                            [](size_t f, int x, int y) {
                              // Example: output (0, 0) of frame f must hold source (61, 45) of
                              // frame f. The frame index passes through unchanged because Mirror
                              // does not reorder frames.
                              return std::tuple{f, kWidth - 1 - x, kHeight - 1 - y};
                            }))
          << name << " at depth " << depth;
    }
  }
}

// Reverses the same nine frames from a Matroska file and from a numbered PNG sequence. Then it
// checks a single-picture output and a --frames selection.
TEST_F(LumovStagesTest, ReverseOfALosslessClipIsTheClipBackwards) {
  const fs::path input = MakeClip("in.mkv", kWidth, kHeight, kFrames);
  // `-start_number 0` numbers the pictures from in_000.png, so picture k of the sequence is frame
  // k of the clip.
  Ffmpeg("-i " + input.string() + " -start_number 0 " + File("in_%03d.png").string());
  const Frames source = Decode(input, kWidth, kHeight);
  ASSERT_EQ(source.pictures.size(), size_t(kFrames));
  // With 9 frames, output frame 0 must be source frame 8 and output frame 8 source frame 0, with
  // every pixel in place.
  const auto backwards = [](size_t f, int x, int y) { return std::tuple{kFrames - 1 - f, x, y}; };
  // Both inputs write back.mkv. Each render replaces the previous file, so each comparison sees
  // only the render just made.
  for (const fs::path& from : {input, File("in_%03d.png")}) {
    const Result result =
        Lumov({"render", "Reverse", "-i", from.string(), "-o", File("back.mkv").string()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(SameUnder(Decode(File("back.mkv"), kWidth, kHeight), source, backwards)) << from;
  }
  // A single picture is the first frame of the reversed clip: the input's last.
  ASSERT_EQ(
      Lumov({"render", "reverse", "-i", input.string(), "-o", File("first.png").string()}).status,
      0);
  // A .png output without a number pattern holds one picture, so ffmpeg must decode exactly one
  // frame from it.
  const Frames first = Decode(File("first.png"), kWidth, kHeight);
  ASSERT_EQ(first.pictures.size(), 1u);
  EXPECT_EQ(first.pictures[0], source.pictures[kFrames - 1]);
  // The clip handed to the effect is the selected part of the input.
  ASSERT_EQ(Lumov({"render", "reverse", "-i", input.string(), "-o", File("part.mkv").string(),
                   "--frames", "2:5"})
                .status,
            0);
  // `--frames 2:5` includes both ends, so the clip has four frames: 2, 3, 4 and 5.
  const Frames part = Decode(File("part.mkv"), kWidth, kHeight);
  ASSERT_EQ(part.pictures.size(), 4u);
  // Reversed, output frame f is source frame 5 - f: f = 0 gives 5 and f = 3 gives 2.
  for (size_t f = 0; f < 4; ++f) EXPECT_EQ(part.pictures[f], source.pictures[5 - f]) << f;
}

// Played backwards, the fields of interlaced material follow each other backwards too: output
// frame e of N takes its first field from source frame N - e, which plays before it, and its
// second from N - 1 - e; the first output frame, with none before it, repeats the second field's
// rows. N odd and even, so that the middle frame, which the effect takes from its input, is hit.
TEST_F(LumovTest, ReverseTurnsTheFieldsAround) {
  // Runs every field order against nine and eight frames, so the field mapping below is checked
  // for both an odd and an even count.
  const fs::path input = MakeClip("in.mkv", kWidth, kHeight, kFrames);
  const Frames source = Decode(input, kWidth, kHeight);
  ASSERT_EQ(source.pictures.size(), size_t(kFrames));
  for (const std::string fields : {"progressive", "tff", "bff"}) {
    for (const int count : {kFrames, kFrames - 1}) {
      SCOPED_TRACE(fields + ", " + std::to_string(count) + " frames");
      // `--frames 0:N-1` cuts the nine-frame clip to `count` frames, so the middle frame differs
      // between the two counts (4 of 9, and 3 or 4 of 8).
      ASSERT_EQ(Lumov({"render", "reverse", "-i", input.string(), "-o", File("back.mkv").string(),
                       "--fields", fields, "--frames", "0:" + std::to_string(count - 1)})
                    .status,
                0);
      // SameUnder first compares picture counts, so the expected source is cut to the same `count`
      // frames the render saw.
      Frames played = source;
      played.pictures.resize(size_t(count));
      // The rows of the first field: the even ones with the upper field first, else the odd ones.
      const int first = fields == "bff" ? 1 : 0;
      EXPECT_TRUE(
          SameUnder(Decode(File("back.mkv"), kWidth, kHeight), played, [&](size_t f, int x, int y) {
            // Without fields the picture comes from the mirror-image frame. Example: count 9, f =
            // 2 gives shown = 6.
            const size_t shown = size_t(count) - 1 - f;
            // Progressive output, and the rows of the second field, come straight from the shown
            // frame.
            if (fields == "progressive" || y % 2 != first) return std::tuple{shown, x, y};
            // First-field rows come from the source frame after the shown one. With count 9 and f
            // = 2 that is frame 7, which plays just before frame 6 when reversed.
            if (f > 0) return std::tuple{shown + 1, x, y};
            // Output frame 0 has no later source frame to borrow from, so it repeats the
            // neighbouring second-field row. With tff, even row y takes y + 1 (row 44 takes 45,
            // the last of 46). With bff, odd row y takes y - 1 (row 1 takes 0).
            return std::tuple{shown, x, first == 0 ? y + 1 : y - 1};
          }));
    }
  }
}

// Uncompressed pictures larger than the reader's buffer are passed over while the file is indexed:
// the index must still find every frame where it is, also in a file cut within its last picture.
TEST_F(LumovStagesTest, UncompressedInputsWholeOrCutAreReadBackwardsFrameForFrame) {
  // At 160x120 one bgr0 picture is 160 * 120 * 4 = 76800 bytes, against 62 * 46 * 4 = 11408 bytes
  // at the default size.
  constexpr int width = 160;
  constexpr int height = 120;
  const fs::path input = MakeClip("in.mkv", width, height, kFrames);
  const Frames source = Decode(input, width, height);
  ASSERT_EQ(source.pictures.size(), size_t(kFrames));
  // NUT with rawvideo bgr0 stores 4 bytes per pixel; the AVI below stores 3 (bgr24). The tool must
  // index uncompressed frames of both sizes.
  Ffmpeg("-i " + input.string() + " -c:v rawvideo -pix_fmt bgr0 " + File("in.nut").string());
  Ffmpeg("-i " + input.string() + " -c:v rawvideo -pix_fmt bgr24 " + File("in.avi").string());
  const std::string nut = ReadFile(File("in.nut"));
  // Removes 160 * 10 * 4 = 6400 bytes from the end: ten rows of a bgr0 picture, less than one
  // 76800-byte picture.
  std::ofstream(File("cut.nut"), std::ios::binary) << nut.substr(0, nut.size() - width * 10 * 4);
  for (const std::string name : {"in.nut", "in.avi", "cut.nut"}) {
    const Result result =
        Lumov({"render", "reverse", "-i", File(name).string(), "-o", File("back.mkv").string()});
    ASSERT_EQ(result.status, 0) << name << ": " << result.err;
    const Frames back = Decode(File("back.mkv"), width, height);
    // The cut file must still give all nine frames. The damaged one is decoded and counted, not
    // dropped.
    ASSERT_EQ(back.pictures.size(), size_t(kFrames)) << name;
    // The cut picture, shown as a stand-in and reported damaged, is left out; the others are
    // whole.
    const bool cut = name == "cut.nut";
    // The "damaged frame" report must appear for the cut file and only for it, so the two whole
    // inputs must read without any damage.
    EXPECT_EQ(cut, result.err.find("1 damaged frame") != std::string::npos) << result.err;
    // For the cut file, output frame 0 is the input's damaged last frame and is not compared.
    // Every other output frame f must equal source frame 8 - f.
    for (size_t f = cut ? 1 : 0; f < size_t(kFrames); ++f)
      EXPECT_EQ(back.pictures[f], source.pictures[kFrames - 1 - f]) << name << ", frame " << f;
  }
  // The picture cut short is shown as the one before it, as read from the file: the effect turns
  // its input pictures while it works on them.
  const Result turned =
      Lumov({"render", "mirror", "-i", File("cut.nut").string(), "-o", File("turned.mkv").string(),
             "-p", "Vertical type=Complete frame", "-p", "Horizontal type=Complete frame"});
  ASSERT_EQ(turned.status, 0) << turned.err;
  const Frames turnedFrames = Decode(File("turned.mkv"), width, height);
  ASSERT_EQ(turnedFrames.pictures.size(), size_t(kFrames));
  // Both expected pictures are source frame 7, because the cut frame 8 is decoded as the frame
  // before it.
  const Frames shown{width, height, {source.pictures[kFrames - 2], source.pictures[kFrames - 2]}};
  // Builds a Frames from the last two decoded pictures (output frames 7 and 8) by iterator range,
  // so SameUnder can compare them alone.
  const Frames last{width, height, {turnedFrames.pictures.end() - 2, turnedFrames.pictures.end()}};
  // Frame index f here is 0 or 1 within these two-picture Frames, and each pixel comes from the
  // diagonally opposite one.
  EXPECT_TRUE(SameUnder(last, shown, [](size_t f, int x, int y) {
    return std::tuple{f, width - 1 - x, height - 1 - y};
  }));
}

// Intensity 0 must leave every pixel as it was, even with a radius set. Lossless FFV1 and PNG
// outputs make exact byte equality with the decoded input possible.
TEST_F(LumovTest, HotspotAndHotspotMoveWithIntensityZeroGiveTheInput) {
  const fs::path input = MakeClip("in.mkv", kWidth, kHeight, kFrames);
  const Frames source = Decode(input, kWidth, kHeight);
  for (const std::string effect : {"hotspot", "hotspotmove"}) {
    for (const std::string name : {"same.mkv", "same_%d.png"}) {
      const Result result = Lumov({"render", effect, "-i", input.string(), "-o",
                                   File(name).string(), "-p", "Intensity=0", "-p", "radius=60"});
      ASSERT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(Decode(File(name), kWidth, kHeight).pictures, source.pictures)
          << effect << " " << name;
    }
  }
}

// Multiple's grid, built from the host's own resampling of the input.
Frames Grid(const Frames& source, int blocks) {
  // Builds the expected Multiple output from the host's own image code, so the test checks the
  // plug-in's tiling against the same resampling it calls.
  Frames grid{source.width, source.height, {}};
  for (const std::string& picture : source.pictures) {
    host::ImageShape shape;
    shape.width = uint32_t(source.width);
    shape.height = uint32_t(source.height);
    // The host image stores 4 bytes per pixel (the `x * 4` offsets below), so only the first three
    // bytes of each pixel are filled from the BGR input.
    auto image = MakeImage(shape);
    // Copies each BGR pixel into the first three bytes of the matching host pixel. The fourth byte
    // stays as MakeImage created it.
    for (int y = 0; y < source.height; ++y)
      for (int x = 0; x < source.width; ++x)
        for (int c = 0; c < 3; ++c)
          image->Row(uint32_t(y))[x * 4 + c] =
              uint8_t(picture[(size_t(y) * source.width + x) * 3 + c]);
    // Scales the picture by 1/blocks in both directions. The reduced copy's pixels are then read
    // from the top-left corner of the image's rows.
    image->Resample(1.0 / blocks, 1.0 / blocks, 0, 0);
    // Integer division sets the tile size. With 3 blocks at 62x46, tiles are 20x15 and the grid
    // covers 60x45 pixels.
    const int tileWidth = source.width / blocks;
    const int tileHeight = source.height / blocks;
    // Starts all zero, so pixels outside the tiled 60x45 area (columns 60-61, row 45 at the
    // default size) are expected to be black.
    std::string out(picture.size(), '\0');
    // Each grid pixel repeats the reduced copy at (x mod tileWidth, y mod tileHeight). Example: x
    // = 47 reads reduced column 47 % 20 = 7.
    for (int y = 0; y < tileHeight * blocks; ++y)
      for (int x = 0; x < tileWidth * blocks; ++x)
        for (int c = 0; c < 3; ++c)
          out[(size_t(y) * source.width + x) * 3 + c] =
              char(image->Row(uint32_t(y % tileHeight))[(x % tileWidth) * 4 + c]);
    grid.pictures.push_back(out);
  }
  return grid;
}

TEST_F(LumovTest, MultipleShowsAGridOfReducedCopies) {
  const fs::path input = MakeClip("in.mkv", kWidth, kHeight, 3);
  const Frames source = Decode(input, kWidth, kHeight);
  for (const std::string name : {"grid.mkv", "grid_%d.png"}) {
    const Result result =
        Lumov({"render", "multiple", "-i", input.string(), "-o", File(name).string(), "-p", "0=3"});
    ASSERT_EQ(result.status, 0) << result.err;
    // Compares the whole decoded clip to the computed grid, pixel for pixel, for both the video
    // and the PNG sequence output.
    EXPECT_EQ(Decode(File(name), kWidth, kHeight).pictures, Grid(source, 3).pictures) << name;
  }
}

// A choice key frame switches Mirror at frame 5 and holds that value. Number key frames are
// checked by comparing one frame of a keyed render with a render at the constant value they should
// reach.
TEST_F(LumovTest, KeyFramesAreInterpolatedForNumbersAndHeldForChoices) {
  const fs::path input = MakeClip("in.mkv", kWidth, kHeight, kFrames);
  const Frames source = Decode(input, kWidth, kHeight);
  // A choice holds its value from its key frame on.
  ASSERT_EQ(Lumov({"render", "mirror", "-i", input.string(), "-o", File("held.mkv").string(), "-p",
                   "Vertical type=None@0,complete frame@5"})
                .status,
            0);
  EXPECT_TRUE(
      SameUnder(Decode(File("held.mkv"), kWidth, kHeight), source, [](size_t f, int x, int y) {
        // Frames 0 to 4 must be the input; from frame 5 on, each row is reversed: f = 5, x = 0
        // reads source column 61.
        return std::tuple{f, f >= 5 ? kWidth - 1 - x : x, y};
      }));
  // Frame 6 of 0@0,0@4,40@8 has the intensity 20; an integer between 2@0 and 10@8 is 6 at frame 4.
  const std::vector<std::array<std::string, 4>> cases = {
      {"hotspot", "Intensity=0@0,0@4,40@8", "Intensity=20", "6"},
      {"multiple", "Number of Blocks=2@0,10@8", "Number of Blocks=6", "4"},
  };
  // Each case gives the effect, the key-framed setting, the constant it should equal at one frame,
  // and that frame's index as text.
  for (const auto& [effect, keyed, constant, frame] : cases) {
    ASSERT_EQ(Lumov({"render", effect, "-i", input.string(), "-o", File("keyed.mkv").string(), "-p",
                     keyed})
                  .status,
              0);
    ASSERT_EQ(Lumov({"render", effect, "-i", input.string(), "-o", File("constant.mkv").string(),
                     "-p", constant})
                  .status,
              0);
    const Frames keyedFrames = Decode(File("keyed.mkv"), kWidth, kHeight);
    const Frames constantFrames = Decode(File("constant.mkv"), kWidth, kHeight);
    // The frame index is kept as a string in the table of string arrays, so it is converted here.
    const size_t at = size_t(std::stoi(frame));
    ASSERT_EQ(keyedFrames.pictures.size(), size_t(kFrames));
    // At the given frame the interpolated value must match the constant render exactly: intensity
    // 20 at frame 6, 6 blocks at frame 4.
    EXPECT_EQ(keyedFrames.pictures[at], constantFrames.pictures[at]) << effect;
    // Frame 0 must differ, which shows the key frames changed something: intensity 0 against 20,
    // and 2 blocks against 6.
    EXPECT_EQ(keyedFrames.pictures[0] == constantFrames.pictures[0], false) << effect;
  }
}

// Runs Mirror's full top-to-bottom flip ("Horizontal type=3") with each field order and checks the
// row mapping for the two cases.
TEST_F(LumovTest, FieldOrderReachesTheEffect) {
  // Interlaced material shifts Mirror's top-to-bottom flip by one row, and row 0 repeats row 1.
  const fs::path input = MakeClip("in.mkv", kWidth, kHeight, 2);
  const Frames source = Decode(input, kWidth, kHeight);
  for (const std::string fields : {"progressive", "tff", "bff"}) {
    ASSERT_EQ(Lumov({"render", "mirror", "-i", input.string(), "-o", File("flip.mkv").string(),
                     "-p", "Horizontal type=3", "--fields", fields})
                  .status,
              0);
    // tff and bff give the same expected mapping here. The test only shows that an interlaced
    // order reaches the effect, not which one.
    const bool interlaced = fields != "progressive";
    EXPECT_TRUE(SameUnder(Decode(File("flip.mkv"), kWidth, kHeight), source,
                          [&](size_t f, int x, int y) {
                            // Progressive: row y comes from row 45 - y of the same frame.
                            if (!interlaced) return std::tuple{f, x, kHeight - 1 - y};
                            // Interlaced: row y > 0 comes from row 46 - y (row 1 from 45, row 45
                            // from 1), and row 0 also comes from 45, the same source as row 1.
                            return std::tuple{f, x, y == 0 ? kHeight - 1 : kHeight - y};
                          }))
        << fields;
  }
}

// Only the output's extension varies. Each file is probed for the codec, size and pixel format the
// tool picked for that format.
TEST_F(LumovTest, OutputFormatFollowsTheExtension) {
  const std::vector<std::array<std::string, 3>> cases = {
      {"out.mp4", "h264", "yuv420p"},
      {"out.mkv", "ffv1", "bgr0"},
      {"out.y4m", "rawvideo", "yuv420p"},
      {"out.png", "png", "rgb24"},
  };
  for (const auto& [name, codec, pixels] : cases) {
    // The `sample:64x48:5` input gives five 64x48 frames without any input file. With --quiet a
    // successful run must write nothing to standard error.
    const Result result =
        Lumov({"render", "mirror", "-i", "sample:64x48:5", "-o", File(name).string(), "--quiet"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // ffprobe prints the requested fields in its own order, as the expected "codec,64,48,pixels"
    // shows, not in the order of the list.
    const std::string probe =
        "ffprobe -v error -show_entries stream=codec_name,pix_fmt,width,height -of csv=p=0 " +
        File(name).string() + " > " + File("probe").string();
    ASSERT_EQ(std::system(probe.c_str()), 0);
    // The probe text is written to a file by the shell and read back. Its trailing newline is part
    // of the expected string.
    EXPECT_EQ(ReadFile(File("probe")), codec + ",64,48," + pixels + "\n") << name;
  }
  // Only the FFV1 Matroska file is decoded, to check that all five frames were written, not just
  // the stream header.
  EXPECT_EQ(Decode(File("out.mkv"), 64, 48).pictures.size(), 5u);
}

// x264 writes the settings it encoded with into the stream, where they can be read back.
TEST_F(LumovTest, EncoderSettingsReachTheFile) {
  // One row of the encoder test: extra options, the expected stream, parts of the text x264 writes
  // into its stream, and the key frame count.
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::string stream;             // codec,pix_fmt
    std::vector<std::string> x264;  // parts of x264's settings text
    int keyFrames;                  // of 10, or -1 when any number will do
  };
  // Key frames of 10: the default x264 interval of 250 gives 1; g=5 gives frames 0 and 5; mpeg4
  // with g=3 gives 0, 3, 6 and 9; FFV1 makes every frame a key frame.
  const std::vector<Case> cases = {
      {"default.mp4", {}, "h264,yuv420p", {"crf=23.0", "rc_lookahead=20", "keyint=250"}, 1},
      {"chosen.mp4",
       {"--crf", "30", "--preset", "veryfast", "--pix-fmt", "yuv444p", "--encoder-option", "g=5"},
       "h264,yuv444p",
       {"crf=30.0", "subme=2", "keyint=5"},
       2},
      {"mpeg4.mkv", {"--codec", "mpeg4", "--encoder-option", "g=3"}, "mpeg4,yuv420p", {}, 4},
      {"ffv1.mkv", {"--codec", "ffv1", "--pix-fmt", "yuv444p"}, "ffv1,yuv444p", {}, 10},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {
        "render", "mirror", "-i", "sample:64x48:10", "-o", File(c.name).string(), "--quiet"};
    // The options go after the common arguments, so each case only adds to the default render.
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const Result result = Lumov(arguments);
    ASSERT_EQ(result.status, 0) << c.name << ": " << result.err;
    const std::string probe =
        "ffprobe -v error -show_entries stream=codec_name,pix_fmt -of csv=p=0 " +
        File(c.name).string() + " > " + File("probe").string();
    ASSERT_EQ(std::system(probe.c_str()), 0);
    EXPECT_EQ(ReadFile(File("probe")), c.stream + "\n") << c.name;
    // `frame=key_frame` in csv mode prints one line per decoded frame, 1 or 0, so counting '1'
    // characters counts key frames.
    const std::string keys = "ffprobe -v error -show_entries frame=key_frame -of csv=p=0 " +
                             File(c.name).string() + " > " + File("keys").string();
    ASSERT_EQ(std::system(keys.c_str()), 0);
    const std::string flags = ReadFile(File("keys"));
    EXPECT_EQ(std::count(flags.begin(), flags.end(), '1'), c.keyFrames) << c.name << "\n" << flags;
    // x264 writes its settings as plain text into the stream, so a byte search of the whole file
    // finds them. The mpeg4 and FFV1 cases list none.
    const std::string bytes = ReadFile(File(c.name));
    for (const std::string& setting : c.x264)
      EXPECT_NE(bytes.find(setting), std::string::npos) << c.name << " lacks " << setting;
  }
}

// Runs the three parts of a render through GNU parallel: lumov render ARGUMENTS --part K/3 -o
// NAME with K for the {} in NAME.
void RenderPartsInParallel(const std::vector<std::string>& arguments, const fs::path& name) {
  // `-q` goes before the subcommand as a global option. `--quote` makes parallel keep each
  // argument as one word, and parallel replaces {} with 1, 2 and 3 from the values after `:::`.
  std::string command = "parallel --will-cite --quote -j3 " + std::string(LUMOV_BINARY) + " -q";
  // Each argument is single-quoted for the shell that std::system starts. The test arguments
  // contain no single quotes.
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  // {} appears both in `--part {}/3` and in the output name, so job k writes part k to its own
  // file.
  command += " --part {}/3 -o '" + name.string() + "' ::: 1 2 3";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Each part is rendered while the plug-in sees the whole clip: joined, the parts are the whole.
TEST_F(LumovTest, PartsRenderedByParallelJoinIntoTheWholeRender) {
  // Fails instead of skipping, so a machine without GNU parallel cannot pass this test silently.
  ASSERT_EQ(std::system("parallel --version >/dev/null 2>&1"), 0) << "GNU parallel is needed";
  const fs::path input = MakeClip("in.mkv", kWidth, kHeight, kFrames);
  struct Case {
    std::vector<std::string> render;
    std::string extension;
  };
  const std::string in = input.string();
  // Each case differs in effect, parameters or output format. The last uses an interlaced sample
  // of 62x46 and 9 frames, so the same Decode size and frame count apply.
  const std::vector<Case> cases = {
      {{"render", "mirror", "-i", in, "-p", "Vertical type=Complete frame"}, ".mkv"},
      {{"render", "mirror", "-i", in, "-p", "Horizontal type=3"}, ".y4m"},
      {{"render", "mirror", "-i", in, "-p", "Vertical type=1"}, "_%02d.png"},
      {{"render", "multiple", "-i", in, "-p", "Number of Blocks=2@0,5@8"}, ".mkv"},
      {{"render", "hotspot", "-i", in, "-p", "X-Position=-100@0,100@8", "-p", "Radius=40"}, ".mkv"},
      {{"render", "hotspotmove", "-i", in, "-p", "X-Start Position=-80@0,80@8", "-p",
        "Y-End Position=60"},
       ".mkv"},
      {{"render", "reverse", "-i", "sample:62x46:9:interlaced"}, ".mkv"},
  };
  for (const Case& c : cases) {
    const std::string what = c.render[1] + " " + c.extension;
    std::vector<std::string> whole = c.render;
    // The whole render, made without parts, is the reference the joined parts must match exactly.
    whole.insert(whole.end(), {"-o", File("whole" + c.extension).string(), "--quiet"});
    ASSERT_EQ(Lumov(whole).status, 0) << what;
    // For the sequence case the pattern becomes part1_%02d.png, part2_%02d.png and so on, each
    // numbered within the whole clip.
    RenderPartsInParallel(c.render, File("part{}" + c.extension));
    // Only the sequence case keeps this pattern. For the others it is replaced by the joined file
    // below.
    fs::path joined = File("part%02d.png");
    if (c.extension != "_%02d.png") {
      joined = File("joined" + c.extension);
      // `join` takes the three parts in order and writes one file. A failure is reported with its
      // error text.
      const Result join =
          Lumov({"join", File("part1" + c.extension).string(), File("part2" + c.extension).string(),
                 File("part3" + c.extension).string(), "-o", joined.string()});
      ASSERT_EQ(join.status, 0) << what << ": " << join.err;
    } else {
      // The pictures of a sequence keep their numbers in the whole: no join needed.
      for (int k = 1; k <= 3; ++k) {
        for (const auto& entry : fs::directory_iterator(dir.Path())) {
          const std::string name = entry.path().filename().string();
          // Drops the part digit and its underscore: "part1_" is six characters, so part1_00.png
          // becomes part00.png, which matches the `part%02d.png` pattern.
          if (name.rfind("part" + std::to_string(k) + "_", 0) == 0)
            fs::rename(entry.path(), File("part" + name.substr(6)));
        }
      }
    }
    // The whole render must itself hold all nine frames, or the equality below could pass with
    // both sides short.
    const Frames expected = Decode(File("whole" + c.extension), kWidth, kHeight);
    ASSERT_EQ(expected.pictures.size(), size_t(kFrames)) << what;
    // Compared with == inside EXPECT_TRUE, so a mismatch reports the case name instead of printing
    // the raw pictures.
    EXPECT_TRUE(Decode(joined, kWidth, kHeight).pictures == expected.pictures) << what;
  }

  // H.264 parts are encoded on their own, each from a key frame.
  RenderPartsInParallel({"render", "mirror", "-i", in}, File("part{}.mp4"));
  ASSERT_EQ(Lumov({"join", File("part1.mp4").string(), File("part2.mp4").string(),
                   File("part3.mp4").string(), "-o", File("joined.mp4").string()})
                .status,
            0);
  const std::string keys = "ffprobe -v error -show_entries frame=key_frame -of csv=p=0 " +
                           File("joined.mp4").string() + " > " + File("keys").string();
  ASSERT_EQ(std::system(keys.c_str()), 0);
  std::string flags;
  // Keeps the first character of each non-empty line, the key_frame flag, to build one flag per
  // frame.
  for (const std::string& line : Lines(ReadFile(File("keys")))) {
    if (!line.empty()) flags += line.front();
  }
  // Nine frames in three parts of three: key frames at 0, 3 and 6 and none elsewhere.
  EXPECT_EQ(flags, "100100100");
}

// First makes valid parts from both a 62x46 and a 32x32 clip in two formats. Then it checks that
// each bad --part value or bad join is refused with status 2, and that nothing is written.
TEST_F(LumovTest, PartsOutOfRangeAndPartsThatDoNotFitAreRefused) {
  const fs::path input = MakeClip("in.mkv", kWidth, kHeight, kFrames);
  const fs::path small = MakeClip("small.mkv", 32, 32, kFrames);
  const std::string in = input.string();
  // Prefix "p" marks parts of the 62x46 clip, "s" parts of the 32x32 one, so s2 can be mixed into
  // a join of p parts.
  for (const auto& [from, prefix] : {std::pair{in, "p"}, std::pair{small.string(), "s"}}) {
    for (const std::string k : {"1", "2", "3"}) {
      for (const std::string extension : {".mkv", ".y4m"}) {
        ASSERT_EQ(Lumov({"render", "mirror", "-i", from, "-o",
                         File(prefix + k + extension).string(), "--part", k + "/3"})
                      .status,
                  0);
      }
    }
  }
  // A whole render, not a part, for the "not a part" case.
  ASSERT_EQ(Lumov({"render", "mirror", "-i", in, "-o", File("whole.mkv").string()}).status, 0);
  // Existing outputs with known contents: every refusal below must leave them exactly as they
  // were.
  std::ofstream(File("existing.mkv")) << "old";
  std::ofstream(File("existing.y4m")) << "old";
  const auto part = [&](const std::string& name) { return File(name).string(); };
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // With 9 frames in three parts, part k covers frames 3(k-1) to 3k-1. p1 + p3 therefore misses 3
  // to 5, p1 + p2 misses 6 to 8, and p2 + p3 misses 0 to 2.
  const std::vector<Case> cases = {
      {{"render", "mirror", "-i", in, "-o", "OUT", "--part", "0/3"}, "K must be from 1 to N"},
      {{"render", "mirror", "-i", in, "-o", "OUT", "--part", "4/3"}, "K must be from 1 to N"},
      {{"render", "mirror", "-i", in, "-o", "OUT", "--part", "1/x"}, "expected K/N"},
      {{"render", "mirror", "-i", in, "-o", "OUT", "--part", "1/10"},
       "9 frames make at most 9 parts"},
      {{"render", "mirror", "-i", in, "-o", File("one.png").string(), "--part", "1/2"},
       "is one picture"},
      {{"render", "mirror", "-i", in, "-o", File("part.avi").string(), "--part", "1/2"},
       "the avi format does not keep the tags that identify a part"},
      {{"join", part("p1.mkv"), part("p3.mkv"), "-o", "OUT"}, "frames 3 to 5 are missing"},
      {{"join", part("p1.mkv"), part("p2.mkv"), "-o", "OUT"}, "frames 6 to 8 are missing"},
      {{"join", part("p2.mkv"), part("p3.mkv"), "-o", "OUT"}, "frames 0 to 2 are missing"},
      {{"join", part("p1.mkv"), part("p2.mkv"), part("p2.mkv"), part("p3.mkv"), "-o", "OUT"},
       "frames 3 to 5 are in both"},
      {{"join", part("p1.mkv"), part("s2.mkv"), part("p3.mkv"), "-o", "OUT"},
       "s2.mkv is 32x32 ffv1 bgr0"},
      {{"join", part("p1.mkv"), part("whole.mkv"), "-o", "OUT"}, "not a part"},
      {{"join", part("p1.y4m"), part("s2.y4m"), part("p3.y4m"), "-o", part("existing.y4m")},
       "parts do not fit"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    // "OUT" is replaced by the existing .mkv file, so each refusal is also checked against an
    // output that already exists.
    for (std::string& argument : arguments) {
      if (argument == "OUT") argument = File("existing.mkv").string();
    }
    const Result result = Lumov(arguments);
    // Status 2 and one stderr line for every refusal. The message need only appear within that
    // line.
    EXPECT_EQ(result.status, 2) << c.message << ": " << result.err;
    EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  EXPECT_EQ(ReadFile(File("existing.mkv")), "old");
  EXPECT_EQ(ReadFile(File("existing.y4m")), "old");
  // Names starting with '.' are the tool's temporary files, as the interrupted-render tests treat
  // them. None may be left behind.
  for (const auto& entry : fs::directory_iterator(dir.Path()))
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

// Each part carries what identifies its render, and the join reads every part to its end before
// it writes anything: a part cut, encoded again or of another render is refused.
TEST_F(LumovTest, JoinRefusesPartsThatAreNotWhatTheirRenderWrote) {
  // Twelve frames, so each of three parts holds four: frames 0-3, 4-7 and 8-11, matching the
  // "frames 4 to 7" in the half.mkv message.
  const std::string in = MakeClip("in.mkv", kWidth, kHeight, 12).string();
  // The ASSERT inside the lambda returns from the lambda only, so a failed render is reported and
  // the test continues with the next call.
  const auto render = [&](const std::string& name, std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"-o", File(name).string()});
    const Result result = Lumov(arguments);
    ASSERT_EQ(result.status, 0) << name << ": " << result.err;
  };
  for (const std::string k : {"1", "2", "3"}) {
    // Parts of the whole 12-frame render in both formats. These are the good parts each bad one
    // below is joined with.
    render("p" + k + ".mkv", {"-q", "render", "mirror", "-i", in, "--part", k + "/3"});
    render("p" + k + ".y4m", {"-q", "render", "mirror", "-i", in, "--part", k + "/3"});
  }
  // Renders of 9 and of 12 frames, whose parts line up: 0-3, 3-6 of 9, then 6-9, 9-12 of 12.
  for (const std::string extension : {".mkv", ".y4m"}) {
    for (const std::string k : {"1", "2"})
      render("nine" + k + extension,
             {"-q", "render", "mirror", "-i", in, "--frames", "0:8", "--part", k + "/3"});
    for (const std::string k : {"3", "4"})
      render("twelve" + k + extension, {"-q", "render", "mirror", "-i", in, "--part", k + "/4"});
    // Same part and effect as p2, but with another "Vertical type" value, so only the parameters
    // differ.
    render("other" + extension,
           {"-q", "render", "mirror", "-i", in, "--part", "2/3", "-p", "Vertical type=1"});
    // Same part of the same input but with Reverse instead of Mirror, so only the effect differs.
    render("reverse" + extension, {"-q", "render", "reverse", "-i", in, "--part", "2/3"});
  }
  // The whole y4m render, which the joined y4m parts must equal byte for byte at the end.
  render("whole.y4m", {"-q", "render", "mirror", "-i", in});
  // Renders that differ in one setting only, or in the first frame of parts that line up: 0-3 of
  // frames 0 to 8, then 3-6 and 6-9 of frames 3 to 11.
  for (const std::string extension : {".mkv", ".y4m"}) {
    for (const std::string k : {"2", "3"})
      render("late" + k + extension,
             {"-q", "render", "mirror", "-i", in, "--frames", "3:11", "--part", k + "/3"});
  }
  // Each of these four renders differs from p2 in exactly one setting, so the join's message must
  // name that setting.
  render("audio.mkv", {"-q", "render", "mirror", "-i", in, "--part", "2/3", "--audio", "none"});
  render("fields.mkv", {"-q", "render", "mirror", "-i", in, "--part", "2/3", "--fields", "tff"});
  render("depth.mkv", {"-q", "render", "mirror", "-i", in, "--part", "2/3", "--depth", "24"});
  render("encoder.mkv", {"-q", "render", "mirror", "-i", in, "--part", "2/3", "--codec", "ffv1"});
  // The same pictures at another rate: the same packets, shown otherwise.
  Ffmpeg("-i " + in + " -pix_fmt yuv420p " + File("rate25.y4m").string());
  // `-r 30` before `-i` makes ffmpeg read the same y4m frames at 30 per second: the same pictures
  // with other times.
  Ffmpeg("-r 30 -i " + File("rate25.y4m").string() + " " + File("rate30.y4m").string());
  for (const std::string k : {"1", "3"}) {
    render("rate" + k + ".mkv",
           {"-q", "render", "mirror", "-i", File("rate25.y4m").string(), "--part", k + "/3"});
  }
  // The middle part comes from the 30 fps copy and the outer parts from the 25 fps one, so only
  // the frame rate differs.
  render("rate2.mkv",
         {"-q", "render", "mirror", "-i", File("rate30.y4m").string(), "--part", "2/3"});
  // An input changed only in its middle: the same size, ends and duration.
  Ffmpeg("-f lavfi -i testsrc2=size=640x480:rate=25 -frames:v 8 -pix_fmt yuv420p " +
         File("big.y4m").string());
  // The 640x480 picture makes the file large enough that byte size/2 lies inside picture data.
  std::string big = ReadFile(File("big.y4m"));
  // Flips the lowest bit of one byte halfway through the file. middle.y4m keeps the size, header
  // and frame count of big.y4m.
  big[big.size() / 2] ^= 1;
  std::ofstream(File("middle.y4m"), std::ios::binary) << big;
  for (const std::string k : {"1", "2", "3"}) {
    render("big" + k + ".mkv",
           {"-q", "render", "mirror", "-i", File("big.y4m").string(), "--part", k + "/3"});
  }
  // Rendered from middle.y4m, so only its input's contents differ from those of big1 and big3.
  render("middle2.mkv",
         {"-q", "render", "mirror", "-i", File("middle.y4m").string(), "--part", "2/3"});
  // Parts of two streams, which record no input that the join could read.
  Ffmpeg("-f lavfi -i testsrc=size=62x46:rate=25 -frames:v 12 -c:v ffv1 " +
         File("another.mkv").string());
  for (const std::string extension : {".mkv", ".y4m"}) {
    for (const auto& [name, from] :
         {std::pair{"stream", "in.mkv"}, std::pair{"other", "another.mkv"}}) {
      for (const std::string k : {"1", "2", "3"}) {
        // Each run gets the file as standard input through Start's Surroundings, so `-i -` reads a
        // stream, and --frames 0:11 gives the length --part needs.
        Surroundings piped;
        piped.standardInput = File(from);
        const Result result = Lumov({"-q", "render", "mirror", "-i", "-", "--frames", "0:11",
                                     "--part", k + "/3", "-o", File(name + k + extension).string()},
                                    piped);
        ASSERT_EQ(result.status, 0) << name << k << extension << ": " << result.err;
      }
    }
  }
  const std::string p2 = File("p2.mkv").string();
  const auto bytes = [&](const std::string& name) { return fs::file_size(File(name)); };
  // A copy of part 2 truncated to half its bytes, for the "holds 1 frame where its render wrote 4"
  // case.
  fs::copy_file(p2, File("half.mkv"));
  fs::resize_file(File("half.mkv"), bytes("p2.mkv") / 2);
  // Stream copy of part 2's first two packets, without re-encoding.
  Ffmpeg("-i " + p2 + " -c copy -frames:v 2 " + File("cut.mkv").string());
  // FFV1 encoded again at level 3: the same pictures with other encoder settings.
  Ffmpeg("-i " + p2 + " -c:v ffv1 -level 3 " + File("again.mkv").string());
  // FFV1 encoded again with ffmpeg's defaults. The join's message expects frame 1 to come out as
  // no key frame, where the render made all four key frames.
  Ffmpeg("-i " + p2 + " -c:v ffv1 " + File("default.mkv").string());
  const std::string y4m = ReadFile(File("p2.y4m"));
  // Keeps only the y4m header line (up to and including its newline), so the part holds no frames.
  std::ofstream(File("empty.y4m")) << y4m.substr(0, y4m.find('\n') + 1);
  fs::copy_file(File("p3.y4m"), File("short.y4m"));
  // Part 3 without its last 1024 bytes, so it ends inside its last frame.
  fs::resize_file(File("short.y4m"), bytes("p3.y4m") - 1024);
  // A y4m part without its last frame, and without a frame before it: its last frame's header
  // line holds its seal.
  const std::string third = ReadFile(File("p3.y4m"));
  // Offset just past the header line, where the first "FRAME" header starts.
  const size_t frames = third.find('\n') + 1;
  // Offset of the last "FRAME" header, so `substr(0, lastFrame)` keeps every frame but the last.
  const size_t lastFrame = third.rfind("FRAME");
  std::ofstream(File("lost.y4m"), std::ios::binary) << third.substr(0, lastFrame);
  // Searching from one byte past the first FRAME skips it and finds the second frame's header.
  const size_t secondFrame = third.find("FRAME", frames + 1);
  // Header line plus everything from the second frame on: part 3 without its first frame.
  std::ofstream(File("gap.y4m"), std::ios::binary)
      << third.substr(0, frames) + third.substr(secondFrame);
  // The first part given the second's place, and an FFV1 frame with 16 bytes changed.
  std::string first = ReadFile(File("p1.y4m"));
  // Replaces exactly 10 characters, the length of "Xlumov=1/3", so part 1 claims the second place
  // and changes nothing else in the file.
  first.replace(first.find("Xlumov=1/3"), 10, "Xlumov=2/3");
  std::ofstream(File("moved.y4m"), std::ios::binary) << first;
  // ffprobe prints each packet as "size,pos", as the parsing below reads it.
  const std::string packets = "ffprobe -v error -show_entries packet=pos,size -of csv=p=0 " + p2 +
                              " > " + File("packets").string();
  ASSERT_EQ(std::system(packets.c_str()), 0) << packets;
  const std::vector<std::string> positions = Lines(ReadFile(File("packets")));
  // Part 2 of the 12-frame render holds four frames, so FFV1 gives four packets.
  ASSERT_EQ(positions.size(), 4u);
  const size_t comma = positions[1].find(',');
  // pos + size/2: the middle of packet 1. Example: a 600-byte packet at 1000 gives 1300.
  const size_t changedAt =
      std::stoul(positions[1].substr(comma + 1)) + std::stoul(positions[1].substr(0, comma)) / 2;
  std::string changed = ReadFile(File("p2.mkv"));
  // Inverts 16 bytes from that point, e.g. 1300 to 1315, leaving the file's size and structure as
  // they were.
  for (size_t i = changedAt; i < changedAt + 16; ++i) changed[i] = char(~changed[i]);
  std::ofstream(File("changed.mkv"), std::ios::binary) << changed;
  // Reset before the refusals. Each one must leave these files saying "old".
  std::ofstream(File("existing.mkv")) << "old";
  std::ofstream(File("existing.y4m")) << "old";
  // `input` defaults to empty. Only one case passes `-i` to make the join compare its parts with a
  // named input file.
  const struct {
    std::vector<std::string> parts;
    std::string message;
    std::string input = {};  // -i INPUT, when given
  } cases[] = {
      {{"p1.mkv", "half.mkv", "p3.mkv"},
       "cannot join " + File("half.mkv").string() +
           ": it holds 1 frame where its render wrote 4 "
           "(frames 4 to 7)"},
      {{"p1.mkv", "cut.mkv", "p3.mkv"},
       "cannot join " + File("cut.mkv").string() + ": it holds 2 frames where its render wrote 4"},
      {{"p1.y4m", "empty.y4m", "p3.y4m"},
       "cannot join " + File("empty.y4m").string() + ": it holds no frames"},
      {{"p1.y4m", "p2.y4m", "short.y4m"},
       "cannot join " + File("short.y4m").string() + ": it ends "},
      {{"p1.mkv", "again.mkv", "p3.mkv"}, "with other encoder settings"},
      {{"p1.mkv", "default.mkv", "p3.mkv"},
       "cannot join " + File("default.mkv").string() +
           ": frame 1 of it is no key frame, where its render made every frame one: it was "
           "encoded again"},
      {{"p1.mkv", "other.mkv", "p3.mkv"},
       "comes from another render than " + File("p1.mkv").string() +
           ": parameters \"Vertical type=1 \"Left frame side\"; Horizontal type=0 \"None\"\", "
           "where " +
           File("p1.mkv").string() +
           " has \"Vertical type=0 \"None\"; Horizontal type=0 \"None\"\""},
      {{"p1.mkv", "reverse.mkv", "p3.mkv"}, "effect \"Reverse\", where"},
      {{"nine1.mkv", "nine2.mkv", "twelve3.mkv", "twelve4.mkv"},
       File("twelve3.mkv").string() + " is a part of a render of 12 frames, " +
           File("nine1.mkv").string() + " of 9"},
      // A y4m part names its render by a digest in its header line.
      {{"p1.y4m", "other.y4m", "p3.y4m"},
       "parts do not fit: " + File("other.y4m").string() + " comes from another render than " +
           File("p1.y4m").string()},
      {{"p1.y4m", "reverse.y4m", "p3.y4m"},
       File("reverse.y4m").string() + " comes from another render than"},
      {{"nine1.y4m", "nine2.y4m", "twelve3.y4m", "twelve4.y4m"},
       File("twelve3.y4m").string() + " comes from another render than"},
      {{"p1.y4m", "p3.y4m"},
       "parts do not fit: part 2 of 3 is missing between " + File("p1.y4m").string()},
      {{"p1.y4m", "whole.y4m", "p3.y4m"},
       "cannot join " + File("whole.y4m").string() +
           ": it is not a part that lumov render --part wrote"},
      {{"p1.y4m", "p2.y4m"},
       "parts do not fit: part 3 of 3 is missing after " + File("p2.y4m").string()},
      {{"p2.y4m", "p3.y4m"},
       "parts do not fit: part 1 of 3 is missing before " + File("p2.y4m").string()},
      {{"p1.y4m", "p2.y4m", "p2.y4m", "p3.y4m"}, "parts do not fit: part 2 of 3 is in both"},
      {{"nine1.y4m", "late2.y4m", "late3.y4m"},
       File("late2.y4m").string() + " comes from another render than"},
      // Each setting of the render, and its first frame, is compared.
      {{"nine1.mkv", "late2.mkv", "late3.mkv"},
       File("late2.mkv").string() + " comes from another render than " +
           File("nine1.mkv").string() + ": first frame (--frames) \"3\", where"},
      {{"p1.mkv", "audio.mkv", "p3.mkv"}, ": --audio \"none\", where"},
      {{"p1.mkv", "fields.mkv", "p3.mkv"}, ": --fields \"tff\", where"},
      {{"p1.mkv", "depth.mkv", "p3.mkv"}, ": --depth \"24\", where"},
      {{"p1.mkv", "encoder.mkv", "p3.mkv"}, ": encoder \"codec ffv1\", where"},
      {{"rate1.mkv", "rate2.mkv", "rate3.mkv"}, ": frame rate \"30/1\", where"},
      // The input is known by its video packets, the parts of a stream by those it begins with.
      {{"big1.mkv", "middle2.mkv", "big3.mkv"},
       File("middle2.mkv").string() + " comes from another render than " +
           File("big1.mkv").string() + ": input \""},
      {{"big1.mkv", "big2.mkv", "big3.mkv"},
       "cannot join: " + File("middle.y4m").string() +
           " is not the input the parts were rendered from",
       "middle.y4m"},
      {{"stream1.mkv", "other2.mkv", "stream3.mkv"},
       "parts do not fit: " + File("other2.mkv").string() +
           " was rendered from another stream than " + File("stream1.mkv").string()},
      {{"stream1.y4m", "other2.y4m", "stream3.y4m"},
       "parts do not fit: " + File("other2.y4m").string() +
           " was rendered from another stream than " + File("stream1.y4m").string()},
      // Each part holds what tells that it has every frame its render wrote, those frames, and
      // its place.
      {{"p1.y4m", "p2.y4m", "lost.y4m"},
       "cannot join " + File("lost.y4m").string() +
           ": it ends after 3 frames without the mark its render gave its last frame: frames are "
           "missing at its end"},
      {{"p1.y4m", "p2.y4m", "gap.y4m"},
       "cannot join " + File("gap.y4m").string() + ": it holds 3 frames where its render wrote 4"},
      {{"p1.y4m", "moved.y4m", "p3.y4m"},
       "cannot join " + File("moved.y4m").string() +
           ": its frames are not those its render wrote there"},
      {{"p1.mkv", "changed.mkv", "p3.mkv"},
       "cannot join " + File("changed.mkv").string() +
           ": its frames are not those its render wrote there"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"join"};
    for (const std::string& part : c.parts) arguments.push_back(File(part).string());
    // The first part's extension picks existing.mkv or existing.y4m as the output, so each case
    // writes to the same format as its parts.
    const std::string extension = fs::path(c.parts.front()).extension().string();
    arguments.insert(arguments.end(), {"-o", File("existing" + extension).string()});
    // Adds `-i FILE` only for cases that name an input.
    if (!c.input.empty()) arguments.insert(arguments.end(), {"-i", File(c.input).string()});
    const Result result = Lumov(arguments);
    // Every bad part gives status 2, one stderr line containing the expected text, and leaves the
    // existing output unchanged.
    EXPECT_EQ(result.status, 2) << c.message << ": " << result.err;
    EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(ReadFile(File("existing" + extension)), "old") << c.message;
  }
  // The token leaves the header line short enough for FFmpeg's reader, also beside the widest
  // picture and a long frame rate; the joined file is the whole render's, header and all.
  Ffmpeg("-f lavfi -i testsrc2=size=16384x16:rate=30000/1001 -frames:v 2 -c:v ffv1 " +
         File("wide.mkv").string());
  // Part 2 of 2 of a two-frame clip: one frame.
  render("wide.y4m", {"-q", "render", "mirror", "-i", File("wide.mkv").string(), "--part", "2/2"});
  const std::string count =
      "ffprobe -v error -count_frames -show_entries stream=nb_read_frames "
      "-of csv=p=0 " +
      File("wide.y4m").string() + " > " + File("count").string();
  // `-count_frames` makes ffprobe decode the whole file, so "1" shows FFmpeg reads the header line
  // and the single frame of the part.
  ASSERT_EQ(std::system(count.c_str()), 0) << count;
  EXPECT_EQ(ReadFile(File("count")), "1\n");
  ASSERT_EQ(Lumov({"join", File("p1.y4m").string(), File("p2.y4m").string(),
                   File("p3.y4m").string(), "-o", File("joined.y4m").string()})
                .status,
            0);
  // The joined y4m must match the whole render byte for byte, header line included, so no part tag
  // is left in it.
  EXPECT_TRUE(ReadFile(File("joined.y4m")) == ReadFile(File("whole.y4m")));
  for (const std::string& name : Listing(dir.Path())) EXPECT_NE(name.front(), '.') << name;
}

// A join writes one file, beside which it writes first: formats that write files of their own,
// or that cannot hold the parts' pictures, are refused before anything is touched.
TEST_F(LumovTest, JoinWritesOneFileOrNothing) {
  // Two parts of a 4-frame 32x32 sample, the parts every refused output below is tried with.
  for (const std::string k : {"1", "2"}) {
    ASSERT_EQ(Lumov({"-q", "render", "mirror", "-i", "sample:32x32:4", "--part", k + "/2", "-o",
                     File("p" + k + ".mkv").string()})
                  .status,
              0);
  }
  // A file at one of the output names, which must keep its contents after the refusal.
  std::ofstream(File("keep.png")) << "old";
  const struct {
    std::string output;
    std::string message;
  } cases[] = {
      {"keep.png", "a join writes one video file, not pictures"},
      {"f_%03d.png", "a join writes one video file, not pictures"},
      {"list.m3u8", "the hls format writes files of its own"},
      // The parts' pictures as they are, which some formats do not hold.
      {"sound.wav", "cannot join into " + File("sound.wav").string() +
                        ": the wav format holds no video; join into the parts' own format (.mkv)"},
      {"other.mp4", "mp4 files cannot hold the parts' ffv1 video; join into the parts' own format"},
  };
  // Every case must fail with status 2 and its message, before any file is made.
  for (const auto& c : cases) {
    const Result result = Lumov(
        {"join", File("p1.mkv").string(), File("p2.mkv").string(), "-o", File(c.output).string()});
    EXPECT_EQ(result.status, 2) << c.output << ": " << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  EXPECT_EQ(ReadFile(File("keep.png")), "old");
  // Only the three files made above may remain: no output, no temporary file and no extra sequence
  // pictures.
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"keep.png", "p1.mkv", "p2.mkv"}));
}

// A join follows a render's rules: a signal stops it within a second with status 1, whether it
// reads, writes or waits on a pipe nobody reads, and leaves the output as it was and nothing
// beside it; a part that is a FIFO, which cannot be read twice, is refused without waiting on it;
// an output that is a link is written where it leads and keeps its mode.
TEST_F(LumovTest, JoinFollowsTheRulesOfARender) {
  // Ten 16x16 frames written as a single part (1/1), so it can be joined alone into the linked
  // output at the end.
  ASSERT_EQ(Lumov({"-q", "render", "mirror", "-i", "sample:16x16:10", "--part", "1/1", "-o",
                   File("small.mkv").string()})
                .status,
            0);
  // A part that takes a while to check and to copy: 200000 frames, or under a sanitizer, whose
  // checks slow every frame of the render that makes it and of the join, 10000.
  const std::string longClip = kSanitized ? "sample:16x16:10000" : "sample:16x16:200000";
  ASSERT_EQ(Lumov({"-q", "render", "mirror", "-i", longClip, "--part", "1/1", "-o",
                   File("long.mkv").string()})
                .status,
            0);
  // A FIFO that nobody reads, used as the join's output, so writing to it cannot proceed.
  ASSERT_EQ(::mkfifo(File("unread.mkv").c_str(), 0644), 0);
  // A FIFO used as a part. The join must refuse it at once instead of opening it and waiting.
  ASSERT_EQ(::mkfifo(File("part.mkv").c_str(), 0644), 0);
  std::ofstream(File("existing.mkv")) << "old";
  // The directory as it is before the interrupted joins, FIFOs included. Each interrupted join
  // must leave exactly this listing.
  const std::vector<std::string> files = Listing(dir.Path());
  // A dot-name in the directory is the join's temporary output, which appears once writing has
  // begun.
  const auto temporary = [&]() {
    for (const std::string& name : Listing(dir.Path())) {
      if (name.front() == '.') return true;
    }
    return false;
  };
  const struct {
    int signal;
    std::string output;
    // Cases that do not wait for writing wait for the tool's handler. A signal sent before the
    // handler exists would end the child by default action, and Finish would record status -1.
    bool writing;  // the signal comes once the output is being written, else once it is caught
  } cases[] = {
      {SIGINT, "existing.mkv", false}, {SIGTERM, "existing.mkv", true},
      {SIGHUP, "existing.mkv", true},  {SIGINT, "unread.mkv", false},
      {SIGTERM, "unread.mkv", false},
  };
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.signal) + " " + c.output;
    const pid_t child =
        Start(LUMOV_BINARY, {"join", File("long.mkv").string(), "-o", File(c.output).string()},
              logs.Path());
    // Polls each millisecond until the temporary file appears, or the join ends early.
    while (c.writing && !temporary() && !Ended(child))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Polls /proc until the child's SigCgt mask shows a handler for this signal.
    while (!c.writing && !Catches(child, c.signal) && !Ended(child))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The join must still be running when signalled. If it is not, the message shows its error
    // output.
    ASSERT_FALSE(Ended(child)) << what << ": " << Finish(child, logs.Path()).err;
    ASSERT_EQ(::kill(child, c.signal), 0);
    // The join must end within one second of the signal.
    const bool ended =
        EndsWithin(child, std::chrono::steady_clock::now(), std::chrono::milliseconds(1000));
    // Killed after the deadline so Finish does not wait forever on a hung join.
    if (!ended) ::kill(child, SIGKILL);
    const Result result = Finish(child, logs.Path());
    EXPECT_TRUE(ended) << what;
    EXPECT_EQ(result.status, 1) << what;
    // The message names the output and says it was not written, even for the FIFO that nothing
    // ever read.
    EXPECT_EQ(result.err, "lumov: interrupted; " + File(c.output).string() + " not written\n")
        << what;
    EXPECT_EQ(Listing(dir.Path()), files) << what;
    // The one regular output the cases name must still say "old".
    EXPECT_EQ(ReadFile(File("existing.mkv")), "old") << what;
  }

  const auto started = std::chrono::steady_clock::now();
  Result result = Lumov({"join", File("part.mkv").string(), "-o", File("existing.mkv").string()});
  // A FIFO part must be refused within a second, without opening the FIFO and waiting for a
  // writer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_EQ(result.err, "lumov: cannot join " + File("part.mkv").string() +
                            ": a part must be a file, read once to check it and again to join it "
                            "(not a pipe, FIFO or device)\n");

  // Mode 0600, which the join must keep when it replaces the file through the link.
  fs::permissions(File("existing.mkv"), fs::perms::owner_read | fs::perms::owner_write);
  // A relative link target, resolved beside the link in the same directory.
  fs::create_symlink("existing.mkv", File("link.mkv"));
  result = Lumov({"-q", "join", File("small.mkv").string(), "-o", File("link.mkv").string()});
  ASSERT_EQ(result.status, 0) << result.err;
  // The link must still be a link, so the tool wrote to the file it leads to instead of replacing
  // the link.
  EXPECT_TRUE(fs::is_symlink(File("link.mkv")));
  // existing.mkv, reached through the link, now holds the ten frames of small.mkv.
  EXPECT_EQ(Decode(File("existing.mkv"), 16, 16).pictures.size(), 10u);
  EXPECT_EQ(fs::status(File("existing.mkv")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// --log names a directory. The tool then says where the log is, makes the .sem marker there, and
// the plug-in writes its own lines.
TEST_F(LumovTest, LogOptionSwitchesThePluginLogOnInTheDirectory) {
  const fs::path logDir = File("logs");
  const Result result = Lumov({"render", "hotspot", "-i", "sample:32x32:2", "-o",
                               File("x.mkv").string(), "--log", logDir.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find((logDir / "LumovHotspot.LOG").string()), std::string::npos)
      << result.err;
  EXPECT_TRUE(fs::exists(logDir / "LumovHotspot.sem"));
  const std::string log = ReadFile(logDir / "LumovHotspot.LOG");
  // The plug-in's own log line, which shows the module really logged and not only the tool.
  EXPECT_NE(log.find("RenderHotspot::Initialize of Instance"), std::string::npos) << log;
}

// A log file that is a link to an endless device or a pipe without a reader used to hang the
// module's load; the tool now goes on without the log and says so once.
TEST_F(LumovTest, ALogFileThatIsNotARegularFileIsLeftAloneWithOneWarning) {
  // The log directory with a .sem marker, made before any render, so the plug-in tries to open its
  // log file.
  const fs::path logDir = File("logs");
  fs::create_directories(logDir);
  std::ofstream(logDir / "LumovMirror.sem");
  const auto finishWithin = [&](pid_t child) {
    // Polls up to 600 times at 100 ms, about one minute. Killing the child afterwards lets Finish
    // return and the test report a hang instead of blocking.
    for (int i = 0; i < 600; ++i) {
      siginfo_t info{};
      if (::waitid(P_PID, id_t(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == child)
        return Finish(child, logs.Path());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(child, SIGKILL);
    Finish(child, logs.Path());
    ADD_FAILURE() << "lumov hangs";
    // An empty Result has status -1, so the checks after a hang also fail.
    return Result{};
  };
  const std::string warning = "lumov: " + (logDir / "LumovMirror.LOG").string() +
                              " is not a regular file; the plug-in does not log\n";
  // The same log name is first a link to /dev/zero, then a FIFO, and each is tried with render and
  // with list.
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a link to /dev/zero");
    fs::remove(logDir / "LumovMirror.LOG");
    if (fifo)
      ASSERT_EQ(::mkfifo((logDir / "LumovMirror.LOG").c_str(), 0600), 0);
    else
      fs::create_symlink("/dev/zero", logDir / "LumovMirror.LOG");
    // Start is called directly so a hanging run can be killed by finishWithin.
    Result result = finishWithin(Start(LUMOV_BINARY,
                                       {"-q", "render", "mirror", "-i", "sample:16x16:1", "-o",
                                        File("out.y4m").string(), "--log", logDir.string()},
                                       logs.Path()));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, warning);
    // Start unsets LUMOV_LOG_DIR in the child before exec, so `env` sets it for the tool. This
    // checks the variable leads to the same warning as --log.
    result = finishWithin(
        Start("env", {"LUMOV_LOG_DIR=" + logDir.string(), LUMOV_BINARY, "list"}, logs.Path()));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, warning);
    // No backup is made from the non-regular log file.
    EXPECT_FALSE(fs::exists(logDir / "LumovMirror.BAK"));
  }
}

TEST_F(LumovTest, UserErrorsGiveOneLineAnExitStatusAndNoOutput) {
  const fs::path input = MakeClip("in.mkv", kWidth, kHeight, 2);
  std::ofstream(File("existing.mkv")) << "old";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  const std::string in = input.string();
  // Status 2 marks usage errors and 1 marks failures to read or write. Each message must come as
  // the single line of standard error.
  const std::vector<Case> cases = {
      {{"render", "sepia", "-i", in, "-o", "OUT"}, 2, "unknown effect \"sepia\""},
      {{"render", "mirror", "-i", in, "-o", "OUT", "-p", "Colour=1"},
       2,
       "unknown parameter \"Colour\""},
      {{"render", "multiple", "-i", in, "-o", "OUT", "-p", "Frame Color=1"},
       2,
       "unknown parameter \"Frame Color\""},
      {{"render", "hotspot", "-i", in, "-o", "OUT", "-p", "X-Position=101"},
       2,
       "\"X-Position\" takes a number from -100 to 100"},
      {{"render", "multiple", "-i", in, "-o", "OUT", "-p", "0=1"},
       2,
       "\"Number of Blocks\" takes a whole number from 2 to 10"},
      {{"render", "mirror", "-i", in, "-o", "OUT", "-p", "Vertical type=Upside"},
       2,
       "\"Vertical type\" takes one of 0 \"None\""},
      {{"render", "hotspot", "-i", in, "-o", "OUT", "-p", "Transition=maybe"},
       2,
       "\"Transition\" takes on or off"},
      {{"render", "hotspot", "-i", in, "-o", "OUT", "-p", "Radius=20@5,30@2"},
       2,
       "increasing frame order"},
      {{"render", "mirror", "-i", File("missing.mp4").string(), "-o", "OUT"}, 1, "cannot read"},
      {{"render", "mirror", "-i", File("stderr").string(), "-o", "OUT"}, 1, "cannot read"},
      {{"render", "mirror", "-i", in, "-o", File("no/such/dir/out.mkv").string()},
       1,
       "cannot write"},
      {{"render", "mirror", "-i", in, "-o", File("out.nosuchformat").string()},
       2,
       "cannot tell the output format"},
      {{"render", "mirror", "-i", in, "-o", "OUT", "--frames", "1:7"}, 2, "has 2 frames"},
      {{"render", "mirror", "-i", in, "-o", "OUT", "--codec", "nosuch"},
       2,
       "--codec nosuch: no such video encoder"},
      {{"render", "mirror", "-i", in, "-o", "OUT", "--codec", "libx264", "--pix-fmt", "rgb48"},
       2,
       "--pix-fmt rgb48: the libx264 encoder takes yuv420p"},
      {{"render", "mirror", "-i", in, "-o", "OUT", "--pix-fmt", "bogus"},
       2,
       "--pix-fmt bogus: no such pixel format"},
      {{"render", "mirror", "-i", in, "-o", "OUT", "--crf", "20"},
       2,
       "the ffv1 encoder has no option \"crf\""},
      {{"render", "mirror", "-i", in, "-o", "OUT", "--encoder-option", "nosuch=1"},
       2,
       "encoder has no option \"nosuch\""},
      {{"render", "mirror", "-i", in, "-o", "OUT", "--encoder-option", "g"},
       2,
       "--encoder-option g: expected KEY=VALUE"},
      {{"render", "mirror", "-i", in, "-o", "OUT", "--crf", "high"},
       2,
       "--crf high: expected a number"},
      // Settings that would change the pictures' times, or that the encoder takes in silence as
      // another value.
      {{"render", "mirror", "-i", in, "-o", "OUT", "--encoder-option", "time_base=1/1"},
       2,
       "--encoder-option time_base=1/1: lumov sets the encoder's timing itself"},
      {{"render", "mirror", "-i", in, "-o", "OUT", "--codec", "libx264", "--encoder-option",
        "x264-params=keyint=10:fps=5"},
       2,
       "--encoder-option x264-params=keyint=10:fps=5: lumov sets the encoder's timing itself"},
      {{"render", "mirror", "-i", in, "-o", "OUT", "--codec", "libx264", "--crf", "100"},
       2,
       "--crf 100: out of range: the libx264 encoder's crf takes 0 to 51"},
      {{"render", "mirror", "-i", in, "-o", "OUT", "--codec", "libx264", "--encoder-option",
        "bf=-2"},
       2,
       "--encoder-option bf=-2: out of range: the libx264 encoder's bf takes -1 to"},
      // Pictures the container does not take, and what it takes.
      {{"render", "mirror", "-i", in, "-o", "OUT", "--codec", "rawvideo"},
       2,
       "matroska does not take rawvideo video in bgr0: give --pix-fmt yuv420p"},
      {{"render", "mirror", "-i", in, "-o", "OUT", "--format", "yuv4mpegpipe", "--codec",
        "rawvideo"},
       2,
       "yuv4mpegpipe does not take rawvideo video: leave --codec out"},
      // Formats that write files of their own, beside the temporary file.
      {{"render", "mirror", "-i", in, "-o", "OUT", "--format", "segment"},
       2,
       "--format segment: the segment format writes files of its own"},
      {{"render", "mirror", "-i", in, "-o", "OUT", "--format", "hls"},
       2,
       "--format hls: the hls format writes files of its own"},
      {{"render", "mirror", "-i", in, "-o", "OUT", "--format", "tee"},
       2,
       "--format tee: the tee format writes files of its own"},
  };
  // Each case runs twice: once with an output that does not yet exist and once with one that does.
  for (const std::string& output : {File("fresh.mkv").string(), File("existing.mkv").string()}) {
    // Case is copied, so the replacement of "OUT" does not change `cases` for the second pass.
    for (Case c : cases) {
      for (std::string& argument : c.arguments) {
        if (argument == "OUT") argument = output;
      }
      const Result result = Lumov(c.arguments);
      EXPECT_EQ(result.status, c.status) << c.message;
      EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
      // Every message starts with "lumov: ", and only one line is written.
      EXPECT_EQ(result.err.rfind("lumov: ", 0), 0u) << result.err;
      EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.Path()))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  // Only the two files the test made remain: no refused run left an output, a temporary file or
  // fresh.mkv.
  EXPECT_EQ(left, (std::vector<std::string>{"existing.mkv", "in.mkv"}));
  EXPECT_EQ(ReadFile(File("existing.mkv")), "old");
}

// LUMOV_REFUSING_MODULE is a module path given in place of an effect name. The test expects it to
// fail at frame 2 with the code shown.
TEST_F(LumovStagesTest, AFrameTheEffectRefusesStopsTheRenderNamingFrameAndCode) {
  std::ofstream(File("existing.mkv")) << "old";
  // The frames after the refused one are being read, those before it written, when it fails.
  const Result result = Lumov({"render", LUMOV_REFUSING_MODULE, "-i", "sample:64x48:500", "-o",
                               File("existing.mkv").string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(Lines(result.err),
            std::vector<std::string>{
                "lumov: Refusing: frame 2: ProcessBegin failed with code 23130 (0x5A5A)"});
  EXPECT_EQ(ReadFile(File("existing.mkv")), "old");
  // The failed render leaves nothing beside the existing file, not even its temporary output.
  EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"existing.mkv"});
}

TEST_F(LumovStagesTest, AWriteThatFailsStopsTheRenderAndLeavesTheOutput) {
  // Files may not grow beyond 64 KiB: the output fails while frames are still read and
  // rendered, far beyond its header, and whatever was read, rendered or written stays unused.
  // The clip is far longer than a render could write in the time allowed, so the failure must
  // stop it when it happens; H.264 is made lossless, to reach the limit within a few frames.
  constexpr rlim_t kLimit = 64 << 10;
  // Start ignores SIGXFSZ before setting RLIMIT_FSIZE, so a write past the limit fails with EFBIG
  // ("File too large") instead of ending the process.
  const Surroundings limited{{}, {}, kLimit, {}};
  // Three containers, so each writer's failure path is exercised.
  for (const std::string name : {"existing.mkv", "existing.y4m", "existing.mp4"}) {
    std::ofstream(File(name)) << "old";
    std::vector<std::string> arguments = {
        "render", "hotspot", "-i", "sample:320x240:200000", "-o", File(name).string()};
    // `--crf 0` makes H.264 lossless, so the mp4 output reaches 64 KiB within a few frames.
    if (name.ends_with(".mp4")) arguments.insert(arguments.end(), {"--crf", "0"});
    const pid_t child = Start(LUMOV_BINARY, arguments, logs.Path(), limited);
    // 200000 frames cannot be written in 20 seconds, so ending in time shows the write failure
    // stopped the render.
    const bool ended =
        EndsWithin(child, std::chrono::steady_clock::now(), std::chrono::seconds(20));
    if (!ended) ::kill(child, SIGKILL);
    const Result result = Finish(child, logs.Path());
    EXPECT_TRUE(ended) << name;
    EXPECT_EQ(result.status, 1) << name;
    EXPECT_EQ(Lines(result.err), std::vector<std::string>{"lumov: cannot write " +
                                                          File(name).string() + ": File too large"})
        << name;
    EXPECT_EQ(ReadFile(File(name)), "old");
    // Only the existing file may be there, untouched, with no temporary output left.
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{name});
    // Removed so the next format's listing check again finds only its own file.
    fs::remove(File(name));
  }
}

TEST_F(LumovStagesTest, AnInterruptedRenderLeavesNothingBehind) {
  // Each signal gets a fresh render and a fresh "old" output.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    std::ofstream(File("existing.mkv")) << "old";
    // Ten million frames, so the render is still running when the signal comes.
    const pid_t child = Start(
        LUMOV_BINARY,
        {"render", "mirror", "-i", "sample:64x48:10000000", "-o", File("existing.mkv").string()},
        logs.Path());
    // Once the temporary file is there the render is under way.
    const auto temporary = [&]() {
      for (const auto& entry : fs::directory_iterator(dir.Path())) {
        if (entry.path().filename().string().front() == '.') return true;
      }
      return false;
    };
    while (!temporary() && !Ended(child)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // If the render ended before its temporary file appeared, the message shows why.
    ASSERT_TRUE(temporary()) << Finish(child, logs.Path()).err;
    ASSERT_EQ(::kill(child, signal), 0);
    // Every stage stops at its next frame, and the tool waits for all of them.
    const bool ended =
        EndsWithin(child, std::chrono::steady_clock::now(), std::chrono::milliseconds(1000));
    // Killed after the deadline so Finish does not wait forever.
    if (!ended) ::kill(child, SIGKILL);
    const Result result = Finish(child, logs.Path());
    EXPECT_TRUE(ended) << "signal " << signal;
    EXPECT_EQ(result.status, 1) << "signal " << signal;
    EXPECT_NE(result.err.find("interrupted"), std::string::npos) << result.err;
    // The temporary file is gone and the existing output is untouched.
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"existing.mkv"}) << "signal " << signal;
    EXPECT_EQ(ReadFile(File("existing.mkv")), "old");
  }
}

TEST_F(LumovTest, ReversingAClipHoldsABoundedNumberOfFrames) {
  // Sanitizer runtimes add their own memory to ru_maxrss, so the limit below would not measure the
  // tool.
  if (kSanitized) GTEST_SKIP() << "the sanitizer's own memory hides the tool's";
  // 600 frames with a key frame every 25: all of them held as the plug-in sees them would take
  // 184 MB; the frame source may add at most 64 such frames to what rendering without it takes.
  constexpr int width = 320;
  constexpr int height = 240;
  constexpr int frames = 600;
  // 600 frames with a key frame every 25 (-g 25 -keyint_min 25).
  Ffmpeg(
      "-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 600 -c:v libx264 -preset ultrafast "
      "-g 25 -keyint_min 25 -pix_fmt yuv420p " +
      File("long.mp4").string());
  // Mirror over the same clip gives the baseline peak memory of a render without Reverse's frame
  // source.
  const Result plain = Lumov(
      {"render", "mirror", "-i", File("long.mp4").string(), "-o", File("plain.mkv").string()});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const Result reversed = Lumov(
      {"render", "reverse", "-i", File("long.mp4").string(), "-o", File("reversed.mkv").string()});
  ASSERT_EQ(reversed.status, 0) << reversed.err;
  // 320 * 240 * 4 / 1024 = 300 kB for one 4-byte-per-pixel picture.
  const long frameKilobytes = long(width) * height * 4 / 1024;
  // Reverse may add less than 64 * 300 = 19200 kB over the plain render's peak.
  EXPECT_LT(reversed.peakKilobytes - plain.peakKilobytes, 64 * frameKilobytes)
      << "plain " << plain.peakKilobytes << " kB, reversed " << reversed.peakKilobytes << " kB";
  // 19200 kB is below half the 600 * 300 = 180000 kB the whole clip takes, so the bound would
  // catch Reverse holding every frame.
  EXPECT_LT(64 * frameKilobytes, frames * frameKilobytes / 2);
  // And the frames come out backwards.
  const Frames forward = Decode(File("plain.mkv"), width, height);
  const Frames backward = Decode(File("reversed.mkv"), width, height);
  ASSERT_EQ(backward.pictures.size(), size_t(frames));
  // Checks every 37th frame (0, 37, ..., 592): 17 frames along the whole clip.
  for (size_t f = 0; f < size_t(frames); f += 37)
    EXPECT_EQ(backward.pictures[f], forward.pictures[frames - 1 - f]) << f;
}

// Pictures lent from the input to the effect and from the effect to the encoder, and inputs that
// the effect resamples in place, must not pile up: ten times the frames take no more memory.
TEST_F(LumovTest, ALongRenderHoldsNoMorePicturesThanAShortOne) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's own memory hides the tool's";
  constexpr int width = 320;
  constexpr int height = 240;
  // 300 raw bgr0 frames, so the render reads them without a decoder.
  Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 300 -pix_fmt bgr0 -c:v rawvideo " +
         File("long.nut").string());
  long peak[2] = {};
  // 30 frames, then 300: ten times as many, with every other setting the same.
  const char* ranges[2] = {"0:29", "0:299"};
  for (int i = 0; i < 2; ++i) {
    const Result result = Lumov({"render", "multiple", "-i", File("long.nut").string(), "-o",
                                 File("grid.mkv").string(), "--frames", ranges[i]});
    ASSERT_EQ(result.status, 0) << result.err;
    peak[i] = result.peakKilobytes;
  }
  const long frameKilobytes = long(width) * height * 4 / 1024;
  // The longer render may peak less than 8 * 300 = 2400 kB higher than the shorter one.
  EXPECT_LT(peak[1] - peak[0], 8 * frameKilobytes) << peak[0] << " kB, then " << peak[1] << " kB";
}

// CRC-32 with the reflected polynomial 0xEDB88320, starting from all ones and inverted at the end,
// as PNG chunks use.
uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied only on a 1 bit, without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A small PNG whose header claims `width` x `height` pixels.
std::string PngClaiming(const std::string& png, uint32_t width, uint32_t height) {
  std::string file = png;
  // IHDR is the first chunk of a PNG. The 4-byte chunk type is followed by 13 data bytes, width
  // and height first, each big-endian.
  const size_t header = file.find("IHDR");
  for (int i = 0; i < 4; ++i) {
    // Writes width into data bytes 0-3 and height into 4-7, most significant byte first: 16000
    // becomes 00 00 3E 80.
    file[header + 4 + i] = char(width >> (24 - 8 * i));
    file[header + 8 + i] = char(height >> (24 - 8 * i));
  }
  // The chunk CRC covers the 4-byte type and 13 data bytes, 17 bytes from "IHDR". Recomputing it
  // keeps the changed header valid.
  const uint32_t crc = Crc32(file.substr(header, 17));
  // The CRC follows the data, 17 bytes after the type's start, again big-endian.
  for (int i = 0; i < 4; ++i) file[header + 17 + i] = char(crc >> (24 - 8 * i));
  return file;
}

TEST_F(LumovTest, OversizedPicturesAreRefusedBeforeDecodingNamingTheSize) {
  Ffmpeg("-f lavfi -i color=c=red:s=16x16 -frames:v 1 " + File("small.png").string());
  const std::string png = ReadFile(File("small.png"));
  std::ofstream(File("claims16000.png"), std::ios::binary) << PngClaiming(png, 16000, 16000);
  std::ofstream(File("claims16384.png"), std::ios::binary) << PngClaiming(png, 16384, 16384);
  // A y4m header claiming 100000x100000 pixels, followed by one frame header with no picture data.
  std::ofstream(File("claims100000.y4m"), std::ios::binary)
      << "YUV4MPEG2 W100000 H100000 F25:1 Ip A1:1 C420jpeg\nFRAME\n";
  Ffmpeg("-f lavfi -i color=c=red:s=64x48 -frames:v 1 " + File("real.png").string());
  // The first three must be refused by the default limit from the header's size alone. The last
  // two exceed a limit given on the command line, by size and by bytes.
  const std::vector<std::array<std::string, 3>> cases = {
      {"claims16000.png", "", "a picture of 16000x16000 pixels"},
      {"claims16384.png", "", "a picture of 16384x16384 pixels"},
      {"claims100000.y4m", "", "a picture of 100000x100000 pixels"},
      {"real.png", "32x32", "a picture of 64x48 pixels"},
      {"real.png", "64x48:23K", "a picture of 64x48 pixels"},
  };
  for (const auto& [name, limit, message] : cases) {
    std::vector<std::string> arguments = {
        "render", "mirror", "-i", File(name).string(), "-o", File("out.mkv").string()};
    // Only the cases with a limit pass --max-frame-size.
    if (!limit.empty()) arguments.insert(arguments.end(), {"--max-frame-size", limit});
    const Result result = Lumov(arguments);
    EXPECT_EQ(result.status, 1) << name;
    EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("--max-frame-size"), std::string::npos) << result.err;
#if !defined(__SANITIZE_ADDRESS__)
    // 16000x16000 at 4 bytes per pixel would be 1,024,000,000 bytes. A peak under 200 MB shows the
    // picture was refused before any buffer of its size was made.
    EXPECT_LT(result.peakKilobytes, 200 * 1024) << name;
#endif
    // A refused input leaves no output file.
    EXPECT_FALSE(fs::exists(File("out.mkv")));
  }
  // Within a raised limit the picture is read.
  const Result within = Lumov({"render", "mirror", "-i", File("real.png").string(), "-o",
                               File("out.mkv").string(), "--max-frame-size", "64x48:24K"});
  EXPECT_EQ(within.status, 0) << within.err;
  // A bare number without a WxH size is a usage error, status 2.
  EXPECT_EQ(Lumov({"render", "mirror", "-i", "sample:64x48:1", "-o", File("x.mkv").string(),
                   "--max-frame-size", "64"})
                .status,
            2);
}

TEST_F(LumovTest, AMissingFrameOfASequenceIsNamed) {
  Ffmpeg("-f lavfi -i testsrc2=size=32x32 -frames:v 6 -start_number 0 " +
         File("in_%03d.png").string());
  // Pictures 000 to 005 remain without 003, so the sequence has a gap.
  fs::remove(File("in_003.png"));
  const Result result = Lumov(
      {"render", "mirror", "-i", File("in_%03d.png").string(), "-o", File("out.mkv").string()});
  EXPECT_EQ(result.status, 1);
  // The message names the missing frame's file and, in brackets, the last file of the sequence,
  // in_005.png.
  EXPECT_EQ(Lines(result.err),
            std::vector<std::string>{"lumov: " + File("in_%03d.png").string() +
                                     ": frame 3 of the sequence, " + File("in_003.png").string() +
                                     ", is missing (the sequence goes on to in_005.png)"});
  EXPECT_FALSE(fs::exists(File("out.mkv")));
}

// Inputs that cannot be rendered, or only in part: each message says what is wrong and what to do.
TEST_F(LumovTest, MessagesAboutInputsSayWhatIsWrongAndWhatToDo) {
  // A picture within a raised --max-frame-size that FFmpeg itself does not decode.
  Ffmpeg("-f lavfi -i color=c=red:s=16x16 -frames:v 1 " + File("small.png").string());
  // Claims 16384x16384 pixels. The raised limit of 3G lets it through the tool's own check, so
  // FFmpeg's refusal is reported instead.
  std::ofstream(File("claims16384.png"), std::ios::binary)
      << PngClaiming(ReadFile(File("small.png")), 16384, 16384);
  // An empty picture in a sequence.
  Ffmpeg("-f lavfi -i testsrc2=size=32x32 -frames:v 6 -start_number 0 " +
         File("in_%03d.png").string());
  // Truncates in_003.png to 0 bytes, so the picture exists but is empty.
  std::ofstream(File("in_003.png"), std::ios::trunc);
  // Files cut short: an MP4 whose header counts 100 frames, a Matroska file that says 4 s.
  Ffmpeg(
      "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 100 -c:v libx264 -g 10 -movflags "
      "+faststart " +
      File("whole.mp4").string());
  Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 100 -c:v ffv1 " +
         File("whole.mkv").string());
  for (const std::string name : {"mp4", "mkv"}) {
    const std::string whole = ReadFile(File("whole." + name));
    // Both files keep only their first third, so their headers announce more than the data holds.
    std::ofstream(File("cut." + name), std::ios::binary) << whole.substr(0, whole.size() / 3);
  }
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  // The first two stop the render with status 1. The cut files render what they hold with status
  // 0, and the warning gives the count found against what the header announced.
  const std::vector<Case> cases = {
      {{"-i", File("claims16384.png").string(), "--max-frame-size", "16384x16384:3G"},
       1,
       "a picture of 16384x16384 pixels is larger than FFmpeg decodes"},
      {{"-i", File("in_%03d.png").string()},
       1,
       "frame 3 of the sequence, " + File("in_003.png").string() +
           ", is empty (0 bytes): replace it with the picture (the sequence goes on to "
           "in_005.png)"},
      {{"-i", File("cut.mp4").string()},
       0,
       " frames found, of the 100 its header announces (the file may be cut short); the frames "
       "found are rendered"},
      {{"-i", File("cut.mkv").string()},
       0,
       " s of the 4.00 s its header announces (the file may be cut short)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"render", "mirror", "-o", File("out.mkv").string()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Result result = Lumov(arguments);
    EXPECT_EQ(result.status, c.status) << c.message << "\n" << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // An output is left exactly when the render succeeded. It is removed so the next case starts
    // without one.
    EXPECT_EQ(fs::exists(File("out.mkv")), c.status == 0) << c.message;
    fs::remove(File("out.mkv"));
  }
  // A terminal as standard input, where a stream was to be piped, is not waited on.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  Surroundings typing;
  typing.standardInput = ::ptsname(terminal);
  const pid_t child =
      Start(LUMOV_BINARY, {"render", "mirror", "-i", "-", "-o", File("out.mkv").string()},
            logs.Path(), typing);
  // Ten seconds are plenty for a refusal. Running out means the tool waited for typing on the
  // terminal.
  const bool ended = EndsWithin(child, std::chrono::steady_clock::now(), std::chrono::seconds(10));
  if (!ended) ::kill(child, SIGKILL);
  const Result result = Finish(child, logs.Path());
  ::close(terminal);
  ASSERT_TRUE(ended) << "lumov waits on the terminal";
  // Standard input being a terminal is a usage error, status 2.
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.err.find("-i - reads a stream from standard input, which is a terminal here"),
            std::string::npos)
      << result.err;
}

TEST_F(LumovStagesTest, DamagedFramesAreConcealedCountedAndReported) {
  // `-bf 0` means no B-frames, so packet i holds frame i. With `-g 10`, packet 10 is a key frame.
  Ffmpeg(
      "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 20 -c:v libx264 -g 10 -bf 0 "
      "-pix_fmt yuv420p " +
      File("clean.mp4").string());
  ASSERT_EQ(std::system(("ffprobe -v error -show_entries packet=size,pos -of csv=p=0 " +
                         File("clean.mp4").string() + " > " + File("packets").string())
                            .c_str()),
            0);
  // Garbage over most of packets 3 (a predicted frame) and 10 (a key frame).
  std::string video = ReadFile(File("clean.mp4"));
  const auto packets = Lines(ReadFile(File("packets")));
  // Twenty frames give twenty packets in "size,pos" lines.
  ASSERT_EQ(packets.size(), 20u);
  for (size_t packet : {3u, 10u}) {
    const size_t comma = packets[packet].find(',');
    const size_t size = std::stoul(packets[packet].substr(0, comma));
    const size_t position = std::stoul(packets[packet].substr(comma + 1));
    // Leaves the first 12 bytes of each packet untouched and overwrites the rest, up to 400 bytes
    // from its start, with a fixed byte pattern.
    for (size_t i = position + 12; i < position + std::min<size_t>(size, 400); ++i)
      video[i] = char((i * 37 + 11) & 255);
  }
  std::ofstream(File("damaged.mp4"), std::ios::binary) << video;
  // Both Mirror, reading forward, and Reverse, reading backwards, must report the same two frames
  // and still write all 20.
  for (const std::string effect : {"mirror", "reverse"}) {
    const Result result = Lumov({"render", effect, "-i", File("damaged.mp4").string(), "-o",
                                 File("out.mkv").string(), "--quiet"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "lumov: " + File("damaged.mp4").string() +
                              ": 2 damaged frames, decoded with the damage concealed (frames 3, "
                              "10)\n");
    EXPECT_EQ(Decode(File("out.mkv"), 64, 48).pictures.size(), 20u) << effect;
  }
  std::ofstream(File("existing.mkv")) << "old";
  // --strict turns the first damaged frame into a failure, status 1, and leaves the existing
  // output as it was.
  const Result strict = Lumov({"render", "mirror", "-i", File("damaged.mp4").string(), "-o",
                               File("existing.mkv").string(), "--strict"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(Lines(strict.err),
            std::vector<std::string>{"lumov: " + File("damaged.mp4").string() +
                                     ": frame 3 is damaged (--strict stops at the first damaged "
                                     "frame)"});
  EXPECT_EQ(ReadFile(File("existing.mkv")), "old");
  // out.mkv is the last render of the loop above. The strict run left nothing of its own.
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"clean.mp4", "damaged.mp4",
                                                           "existing.mkv", "out.mkv", "packets"}));
}

TEST_F(LumovTest, NamesThatExistAreFilesLoadedFromExactlyThere) {
  const fs::path work = File("work");
  const fs::path elsewhere = File("elsewhere");
  fs::create_directories(work / "sub");
  fs::create_directories(elsewhere);
  // Two copies of Mirror inside the working directory, one with a bare name and one under another
  // name in a subdirectory.
  fs::copy_file(PluginPath("LumovMirror"), work / "LumovMirror.fex");
  fs::copy_file(PluginPath("LumovMirror"), work / "sub" / "module");
  // Another module under the same name on the library search path.
  fs::copy_file(LUMOV_REFUSING_MODULE, elsewhere / "LumovMirror.fex");
  // The tool runs in `work` with LD_LIBRARY_PATH pointing at `elsewhere`. No file size limit or
  // input is set.
  const Surroundings there{work, {"LD_LIBRARY_PATH=" + elsewhere.string()}, RLIM_INFINITY, {}};
  for (const std::string name : {"LumovMirror.fex", "sub/module", "./LumovMirror.fex"}) {
    // Each name must load the copy in the working directory: the output must say Mirror, not
    // Refusing.
    const Result result = Lumov({"info", name}, there);
    ASSERT_EQ(result.status, 0) << name << ": " << result.err;
    EXPECT_EQ(Lines(result.out).front(), "Mirror (V1.2 by Lumo)") << name;
  }
  // A name with no such file in the working directory is refused with status 2, even though a
  // module of that name exists among the installed ones.
  const Result missing = Lumov({"info", "LumovHotspot.fex"}, there);
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "lumov: no plug-in module LumovHotspot.fex (no such file)\n");
  // 5004 characters, longer than a file name may be on Linux file systems, must give the same "no
  // such file" message.
  const std::string tooLong = std::string(5000, 'm') + ".fex";
  const Result unusable = Lumov({"info", tooLong}, there);
  EXPECT_EQ(unusable.status, 2);
  EXPECT_EQ(unusable.err, "lumov: no plug-in module " + tooLong + " (no such file)\n");
  // A colon in a file's name is no protocol, nor is "sample:" when such a file exists.
  MakeClip("work/a:b.mkv", 32, 32, 3);
  MakeClip("work/two.mkv", 32, 32, 2);
  // A two-frame clip renamed to look like a sample source: read as the file, it gives 2 frames of
  // 32x32, where the sample would give 5 of 64x48.
  fs::rename(work / "two.mkv", work / "sample:64x48:5");
  for (const auto& [input, frames] :
       {std::pair{std::string("a:b.mkv"), 3u}, std::pair{std::string("sample:64x48:5"), 2u}}) {
    // Relative input and output names resolve in the `work` directory the tool runs in.
    const Result result = Lumov({"render", "mirror", "-i", input, "-o", "out.mkv"}, there);
    ASSERT_EQ(result.status, 0) << input << ": " << result.err;
    EXPECT_EQ(Decode(work / "out.mkv", 32, 32).pictures.size(), frames) << input;
  }
}

TEST_F(LumovTest, AnOptionGivenTwiceTakesTheLastValue) {
  const Result result =
      Lumov({"render", "mirror", "-i", "sample:64x48:10", "-o", File("out.mkv").string(),
             "--frames", "2:3", "--frames", ":4", "--depth", "24", "--depth", "32"});
  ASSERT_EQ(result.status, 0) << result.err;
  // Five frames shows the first --frames value, 2:3 (two frames), was dropped.
  EXPECT_EQ(Decode(File("out.mkv"), 64, 48).pictures.size(), 5u);
}

TEST_F(LumovStagesTest, ASignalStopsARenderWaitingOnItsInput) {
  const fs::path fifo = File("stalled.y4m");
  // A header and then nothing more leaves the tool waiting for the first frame's bytes; a header
  // and whole frames, waiting in the middle of the render, with frames rendered and written.
  const std::string header = "YUV4MPEG2 W16 H16 F25:1 Ip A1:1 C420jpeg\n";
  // A 4:2:0 frame of 16x16 takes 16 * 16 * 3 / 2 = 384 bytes after its "FRAME\n" line.
  const std::string frame = "FRAME\n" + std::string(16 * 16 * 3 / 2, '\x80');
  std::string underWay = header;
  // The 41-byte header plus 100 frames of 390 bytes: 39041 bytes, less than Linux's default pipe
  // capacity of 65536, so the single write below does not block.
  for (int i = 0; i < 100; ++i) underWay += frame;
  for (const auto& [piped, signal] :
       {std::pair{header + "FRAME\n", SIGINT}, std::pair{header + "FRAME\n", SIGTERM},
        std::pair{header + "FRAME\n", SIGHUP}, std::pair{underWay, SIGINT},
        std::pair{underWay, SIGTERM}}) {
    std::ofstream(File("existing.mkv")) << "old";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened for reading and writing, the pipe does not wait for the tool.
    const int writer = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    // The whole input is queued in the pipe before the tool starts.
    ASSERT_EQ(::write(writer, piped.data(), piped.size()), ssize_t(piped.size()));
    const pid_t child =
        Start(LUMOV_BINARY,
              {"render", "mirror", "-i", fifo.string(), "-o", File("existing.mkv").string()},
              logs.Path());
    // FIONREAD gives the bytes still unread in the pipe. The loop waits until the tool has read
    // them all.
    int waiting = 1;
    while (waiting > 0 && !Ended(child)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_EQ(::ioctl(writer, FIONREAD, &waiting), 0);
    }
    // Extra time for the tool to settle into waiting for bytes that will not come.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_FALSE(Ended(child)) << Finish(child, logs.Path()).err;
    // Under way, the output's temporary file is there.
    EXPECT_EQ(Listing(dir.Path()).size(), piped == underWay ? 3u : 2u);
    ASSERT_EQ(::kill(child, signal), 0);
    const auto sent = std::chrono::steady_clock::now();
    while (!Ended(child) && std::chrono::steady_clock::now() - sent < std::chrono::seconds(3))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool stopped = Ended(child);
    const auto took = std::chrono::steady_clock::now() - sent;
    if (!stopped) ::kill(child, SIGKILL);
    const Result result = Finish(child, logs.Path());
    ::close(writer);
    fs::remove(fifo);
    EXPECT_TRUE(stopped) << "signal " << signal;
    // The signal must stop the render within one second, not just before the three-second wait
    // ends.
    EXPECT_LT(took, std::chrono::seconds(1)) << "signal " << signal;
    EXPECT_EQ(result.status, 1) << "signal " << signal;
    // Exactly one line, naming the input it was blocked on.
    EXPECT_EQ(Lines(result.err),
              std::vector<std::string>{"lumov: interrupted while reading " + fifo.string()});
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"existing.mkv"});
    EXPECT_EQ(ReadFile(File("existing.mkv")), "old");
  }
}

TEST_F(LumovTest, PicturesOnePixelWideOrHighRenderWithEveryEffect) {
  for (const auto& [width, height] : {std::pair{1, 1}, std::pair{1, 7}, std::pair{7, 1}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::string raw;
    // Three bgr0 frames of width * height * 4 bytes each, filled with a fixed pattern so the
    // frames are not flat.
    for (int i = 0; i < width * height * 4 * 3; ++i) raw += char((i * 53 + 7) & 255);
    std::ofstream(File("raw"), std::ios::binary) << raw;
    const fs::path input = File("in" + size + ".mkv");
    Ffmpeg("-f rawvideo -pix_fmt bgr0 -s " + size + " -r 25 -i " + File("raw").string() +
           " -c:v ffv1 " + input.string());
    for (const std::string effect : {"mirror", "multiple", "hotspot", "hotspotmove", "reverse"}) {
      // A .png output holds one picture; .mkv and .y4m hold all three frames.
      for (const auto& [name, frames] :
           {std::pair{"out.png", 1}, std::pair{"out.mkv", 3}, std::pair{"out.y4m", 3}}) {
        const Result result =
            Lumov({"render", effect, "-i", input.string(), "-o", File(name).string(), "--quiet"});
        ASSERT_EQ(result.status, 0) << effect << " " << size << " " << name << ": " << result.err;
        EXPECT_EQ(Decode(File(name), width, height).pictures.size(), size_t(frames))
            << effect << " " << size << " " << name;
      }
    }
    const Result h264 =
        Lumov({"render", "mirror", "-i", input.string(), "-o", File("out.mp4").string()});
    // H.264 in yuv420p needs even sizes of at least 2x2, so these outputs are refused at write
    // time with status 1.
    EXPECT_EQ(h264.status, 1);
    EXPECT_EQ(h264.err, "lumov: cannot write " + File("out.mp4").string() +
                            ": H.264 needs pictures of at least 2x2 pixels (yuv420p needs even "
                            "sizes), not " +
                            size + "\n");
  }
}

TEST_F(LumovTest, ASequenceIsReplacedWholeOrNotAtAll) {
  // Ten old pictures, out_0 to out_9.
  for (int i = 0; i < 10; ++i) std::ofstream(File("out_" + std::to_string(i) + ".png")) << "old";
  fs::remove(File("out_5.png"));
  // out_5.png becomes a directory, so writing that picture of the sequence must fail.
  fs::create_directory(File("out_5.png"));
  const Result result =
      Lumov({"render", "mirror", "-i", "sample:32x32:10", "-o", File("out_%d.png").string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(Lines(result.err),
            std::vector<std::string>{"lumov: cannot write " + File("out_5.png").string() +
                                     ": it is a directory"});
  for (int i = 0; i < 10; ++i) {
    if (i == 5) continue;
    // Every other picture keeps its old contents: no part of the new sequence replaced them.
    EXPECT_EQ(ReadFile(File("out_" + std::to_string(i) + ".png")), "old") << i;
  }
  EXPECT_TRUE(fs::is_directory(File("out_5.png")));
  // Nine files and the directory, with no temporary files left.
  EXPECT_EQ(Listing(dir.Path()).size(), 10u);
}

TEST_F(LumovTest, AnOutputKeepsItsLinkAndModeAndMayHaveALongName) {
  std::ofstream(File("real.mkv")) << "old";
  fs::permissions(File("real.mkv"), fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("real.mkv", File("link.mkv"));
  fs::create_symlink("made.mkv", File("dangling.mkv"));
  // 251 + 4 = 255 characters, the longest name most Linux file systems allow.
  const std::string longName = std::string(251, 'a') + ".mkv";
  for (const std::string name : {"link.mkv", "dangling.mkv", longName.c_str()}) {
    const Result result =
        Lumov({"render", "mirror", "-i", "sample:32x32:2", "-o", File(name).string()});
    ASSERT_EQ(result.status, 0) << name << ": " << result.err;
    // Reading through each name, the link leads to real.mkv and the dangling link to made.mkv.
    EXPECT_EQ(Decode(File(name), 32, 32).pictures.size(), 2u) << name;
  }
  // Both links must still be links, so the tool wrote through them instead of replacing them.
  EXPECT_TRUE(fs::is_symlink(File("link.mkv")));
  EXPECT_TRUE(fs::is_symlink(File("dangling.mkv")));
  EXPECT_EQ(Decode(File("real.mkv"), 32, 32).pictures.size(), 2u);
  // The dangling link's target was made by the render.
  EXPECT_EQ(Decode(File("made.mkv"), 32, 32).pictures.size(), 2u);
  EXPECT_EQ(fs::status(File("real.mkv")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // real.mkv, made.mkv, both links and the long-named file, with no temporary files.
  EXPECT_EQ(Listing(dir.Path()).size(), 5u);
}

TEST_F(LumovTest, AStreamGoesToStandardOutputInTheFormatNamed) {
  const Result result =
      Lumov({"render", "mirror", "-i", "sample:32x32:3", "-o", "-", "--format", "nut", "--quiet"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The captured bytes are written back to a file so ffmpeg can decode them.
  std::ofstream(File("out.nut"), std::ios::binary) << result.out;
  EXPECT_EQ(Decode(File("out.nut"), 32, 32).pictures.size(), 3u);
  const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
      {{"-o", "-"}, "-o - writes to standard output and needs --format FMT"},
      {{"-o", "-", "--format", "nosuch"}, "--format nosuch: FFmpeg writes no such format"},
  };
  for (const auto& [arguments, message] : refusals) {
    std::vector<std::string> all = {"render", "mirror", "-i", "sample:32x32:3"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const Result refused = Lumov(all);
    EXPECT_EQ(refused.status, 2) << message;
    EXPECT_NE(refused.err.find(message), std::string::npos) << refused.err;
  }
}

// Formats that open files of their own (segments, playlists, several outputs) are refused, the
// existing output left as it was; the null format renders and writes nothing at all.
TEST_F(LumovTest, OutputsThatWriteFilesOfTheirOwnAreRefusedAndNullWritesNothing) {
  std::ofstream(File("x.m3u8")) << "old";
  // An .m3u8 name selects the hls format, which is refused with status 2 and this full message.
  Result result =
      Lumov({"render", "mirror", "-i", "sample:32x32:3", "-o", File("x.m3u8").string()});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(Lines(result.err),
            std::vector<std::string>{"lumov: \"" + File("x.m3u8").string() +
                                     "\": the hls format writes files of its own, which lumov "
                                     "cannot keep whole or untouched on failure; render into one "
                                     "file (.mkv, .mp4, ...) and make the hls output from it with "
                                     "ffmpeg"});
  EXPECT_EQ(ReadFile(File("x.m3u8")), "old");
  // `--format null` overrides the name's format. The render runs, but nothing is written to the
  // file.
  result = Lumov({"render", "mirror", "-i", "sample:32x32:3", "-o", File("x.m3u8").string(),
                  "--format", "null"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("lumov: rendered (null output, nothing written) (3 frames"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(ReadFile(File("x.m3u8")), "old");
  // The null render made no file at all, not even a temporary one.
  EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"x.m3u8"});
}

// A render writing to a pipe that nobody reads waits in its write, on another thread than the one
// a signal reaches: the signal stops it all the same.
TEST_F(LumovStagesTest, ASignalStopsARenderWritingToAPipeNobodyReads) {
  const fs::path fifo = File("stalled.nut");
  for (const int signal : {SIGINT, SIGTERM}) {
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open by the test, which never reads: the pipe fills and stays full.
    const int held = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    // Raw 320x240 pictures in NUT fill the pipe within the first frames.
    const pid_t child = Start(LUMOV_BINARY,
                              {"render", "mirror", "-i", "sample:320x240:1000", "-o", fifo.string(),
                               "--format", "nut", "--codec", "rawvideo"},
                              logs.Path());
    // Full once what it holds stays the same for a while.
    const auto started = std::chrono::steady_clock::now();
    int queued = 0;
    int unchanged = 0;
    // The pipe counts as full once its unread byte count is non-zero and has stayed the same over
    // 10 polls of 50 ms, about half a second. The wait gives up after 20 s.
    while (!Ended(child) && unchanged < 10 &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      int now = 0;
      ASSERT_EQ(::ioctl(held, FIONREAD, &now), 0);
      unchanged = now > 0 && now == queued ? unchanged + 1 : 0;
      queued = now;
    }
    // The render must still be running, blocked in its write, before the signal is sent.
    ASSERT_FALSE(Ended(child)) << Finish(child, logs.Path()).err;
    ASSERT_EQ(::kill(child, signal), 0);
    const auto sent = std::chrono::steady_clock::now();
    const bool stopped = EndsWithin(child, sent, std::chrono::seconds(3));
    const auto took = std::chrono::steady_clock::now() - sent;
    if (!stopped) ::kill(child, SIGKILL);
    const Result result = Finish(child, logs.Path());
    ::close(held);
    fs::remove(fifo);
    EXPECT_TRUE(stopped) << "signal " << signal;
    // Stopped within one second, although the thread that receives the signal is not the one
    // blocked in the write.
    EXPECT_LT(took, std::chrono::seconds(1)) << "signal " << signal;
    EXPECT_EQ(result.status, 1) << "signal " << signal;
    // The message names the frame the render had reached.
    EXPECT_NE(result.err.find("lumov: interrupted at frame "), std::string::npos) << result.err;
  }
}

// The plug-in's log marker is only looked at: a FIFO in its place hung the render, which opened
// it, and a link leading nowhere had its target created.
TEST_F(LumovTest, ALogMarkerIsLookedAtNeverOpenedOrFollowed) {
  const fs::path logDir = File("logs");
  fs::create_directories(logDir);
  const fs::path marker = logDir / "LumovMirror.sem";
  const std::vector<std::string> render = {
      "-q",    "render",       "mirror", "-i", "sample:16x16:1", "-o", File("out.mkv").string(),
      "--log", logDir.string()};
  // A FIFO is there, which is all a marker needs: the plug-in logs.
  ASSERT_EQ(::mkfifo(marker.c_str(), 0600), 0);
  const pid_t child = Start(LUMOV_BINARY, render, logs.Path());
  const bool ended = EndsWithin(child, std::chrono::steady_clock::now(), std::chrono::seconds(10));
  if (!ended) ::kill(child, SIGKILL);
  // Ten seconds are plenty. A render that ran longer is taken to be blocked on the FIFO.
  Result result = Finish(child, logs.Path());
  ASSERT_TRUE(ended) << "the render hangs on a FIFO marker";
  EXPECT_EQ(result.status, 0) << result.err;
  // The log is made as a regular file, so the FIFO marker counted as present.
  EXPECT_TRUE(fs::is_regular_file(logDir / "LumovMirror.LOG"));
  // A link leading nowhere is left as it is, and says so; the plug-in does not log.
  fs::remove(marker);
  fs::remove(logDir / "LumovMirror.LOG");
  const fs::path target = File("elsewhere.sem");
  // A link to a file that does not exist.
  fs::create_symlink(target, marker);
  result = Lumov(render);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Lines(result.err),
            std::vector<std::string>{
                "lumov: " + marker.string() +
                " is a symbolic link that leads nowhere, which lumov does not follow; the plug-in "
                "does not log (remove the link to let lumov create the marker)"});
  // symlink_status tests the target path itself, so this checks no file was created at it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  EXPECT_FALSE(fs::exists(logDir / "LumovMirror.LOG"));
}

TEST_F(LumovTest, AFailedGifOutputFreesWhatItHeld) {
  // Under LeakSanitizer a leak would change the exit status.
  const Result result = Lumov(
      {"render", LUMOV_REFUSING_MODULE, "-i", "sample:64x48:5", "-o", File("out.gif").string()});
  // LUMOV_REFUSING_MODULE fails at frame 2, so the GIF output is abandoned after some frames have
  // been passed to it.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(Lines(result.err),
            std::vector<std::string>{
                "lumov: Refusing: frame 2: ProcessBegin failed with code 23130 (0x5A5A)"});
  // Nothing is left in the test directory: no GIF and no temporary file.
  EXPECT_TRUE(Listing(dir.Path()).empty());
}

TEST_F(LumovStagesTest, AStreamOnStandardInputIsReadOnceInOrder) {
  const fs::path input = MakeClip("in.mkv", kWidth, kHeight, kFrames);
  // The clip as a pipe carries it: a stream that cannot seek.
  const auto piped = [&](const std::string& name, const std::vector<std::string>& arguments) {
    // ffmpeg remuxes the clip into NUT on its standard output without re-encoding, and the shell
    // pipes it into the tool.
    std::string command = "ffmpeg -nostdin -v error -i '" + input.string() +
                          "' -c copy -f nut - 2>/dev/null | '" + std::string(LUMOV_BINARY) + "'";
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    command += " -o '" + File(name).string() + "'";
    // Runs the pipeline through `sh -c`, with Start capturing the tool's standard error.
    return Finish(Start("sh", {"-c", command}, logs.Path()), logs.Path());
  };
  struct Case {
    std::vector<std::string> arguments;  // after "render"
    size_t frames;
  };
  // "2:" leaves the end open: frames 2 to 8, seven of nine. "1:7" also gives seven.
  const std::vector<Case> cases = {
      {{"mirror", "-i", "-", "-p", "Vertical type=complete frame"}, kFrames},
      {{"multiple", "-i", "pipe:0", "-p", "Number of Blocks=3"}, kFrames},
      {{"hotspot", "-i", "-", "--frames", "2:"}, kFrames - 2},
      {{"hotspotmove", "-i", "-", "--frames", "1:7", "-p", "Display/Render:=move hotspot", "-p",
        "X-End Position=60"},
       7},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"render"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Result fromStream = piped("stream.mkv", arguments);
    ASSERT_EQ(fromStream.status, 0) << fromStream.err;
    // The same render from the file instead of the stream, so the two outputs can be compared
    // frame for frame.
    std::replace(arguments.begin(), arguments.end(), std::string("-"), input.string());
    std::replace(arguments.begin(), arguments.end(), std::string("pipe:0"), input.string());
    arguments.insert(arguments.end(), {"-o", File("file.mkv").string()});
    ASSERT_EQ(Lumov(arguments).status, 0);
    const Frames streamFrames = Decode(File("stream.mkv"), kWidth, kHeight);
    EXPECT_EQ(streamFrames.pictures.size(), c.frames) << c.arguments[0];
    // The stream render must give exactly the same pictures as the file render.
    EXPECT_EQ(streamFrames.pictures, Decode(File("file.mkv"), kWidth, kHeight).pictures)
        << c.arguments[0];
  }

  // The stream has nine frames, so 3:20 ends after the ninth frame and 20: never reaches its
  // start.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
      {{"reverse", "-i", "-"},
       "lumov: Reverse needs a seekable input: - is a pipe or stream, whose frames come once and "
       "in order (save it to a file first)"},
      {{"hotspotmove", "-i", "-", "-p", "Display/Render:=move hotspot"},
       "lumov: HotspotMove needs the clip's length, which - does not give before its end (a pipe "
       "or stream): give --frames FIRST:LAST"},
      {{"mirror", "-i", "-", "--frames", "3:20"},
       "lumov: -: the stream ended after 9 frames, before frame 20 of --frames"},
      {{"mirror", "-i", "-", "--frames", "20:"},
       "lumov: -: the stream ended before frame 20, the first of --frames"},
      {{"mirror", "-i", "-", "--part", "1/2"},
       "lumov: --part: - is a stream, whose length is known only at its end: give --frames "
       "FIRST:LAST"},
  };
  for (const auto& [arguments, message] : refusals) {
    std::ofstream(File("existing.mkv")) << "old";
    std::vector<std::string> all = {"render"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const Result refused = piped("existing.mkv", all);
    // Refusals give status 1 or 2 depending on the case, so only failure is checked.
    EXPECT_NE(refused.status, 0) << message;
    EXPECT_EQ(Lines(refused.err), std::vector<std::string>{message});
    EXPECT_EQ(ReadFile(File("existing.mkv")), "old") << message;
  }
  // Only the test's own files remain: no refusal left an output or a temporary file.
  EXPECT_EQ(Listing(dir.Path()),
            (std::vector<std::string>{"existing.mkv", "file.mkv", "in.mkv", "stream.mkv"}));
}

// A part of a stream reads it from its start, as the whole render does: the pictures of a clip of
// varying rate keep their times, and the joined parts are the whole render of the file. An output
// of one rate cannot hold such parts, which says so.
TEST_F(LumovTest, PartsOfAStreamKeepItsTimesInTheWhole) {
  const fs::path input = File("varying.mkv");
  // In units of 1/25 s, frames 0-4 get 0, 2, 4, 6 and 8 (0.00 s to 0.32 s). Frame 5 gets 10 + 15 =
  // 25 (1.00 s) and frame 8 gets 16 + 24 = 40 (1.60 s). The `\\,` passes an escaped comma to
  // ffmpeg's expression.
  Ffmpeg("-f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
         ":rate=25 -frames:v 9 -vf setpts='N*2+gt(N\\,4)*N*3' -fps_mode vfr -pix_fmt bgr0 "
         "-c:v ffv1 " +
         input.string());
  const auto piped = [&](const std::string& name, const std::string& part) {
    // Each part reads the NUT stream from standard input with --frames 0:8, the length a stream
    // must be given for --part.
    const std::string command = "ffmpeg -nostdin -v error -i '" + input.string() +
                                "' -c copy -f nut - | '" + std::string(LUMOV_BINARY) +
                                "' -q render mirror -i - --frames 0:8 --part " + part + " -o '" +
                                File(name).string() + "'";
    return Finish(Start("sh", {"-c", command}, logs.Path()), logs.Path());
  };
  for (const std::string k : {"1", "2", "3"}) {
    const Result result = piped("part" + k + ".mkv", k + "/3");
    ASSERT_EQ(result.status, 0) << result.err;
  }
  ASSERT_EQ(Lumov({"join", File("part1.mkv").string(), File("part2.mkv").string(),
                   File("part3.mkv").string(), "-o", File("joined.mkv").string()})
                .status,
            0);
  ASSERT_EQ(
      Lumov({"-q", "render", "mirror", "-i", input.string(), "-o", File("whole.mkv").string()})
          .status,
      0);
  const auto times = [&](const fs::path& path) {
    const std::string command = "ffprobe -v error -show_entries packet=pts_time -of csv=p=0 '" +
                                path.string() + "' > " + File("times").string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return ReadFile(File("times"));
  };
  // The whole render from the file keeps the varying times, as the expected list below shows.
  const std::string wholeTimes = times(File("whole.mkv"));
  EXPECT_EQ(wholeTimes,
            "0.000000\n0.080000\n0.160000\n0.240000\n0.320000\n1.000000\n1.200000\n1.400000\n"
            "1.600000\n");
  // The joined parts of the stream keep the same times as the whole render of the file.
  EXPECT_EQ(times(File("joined.mkv")), wholeTimes);
  EXPECT_TRUE(Decode(File("joined.mkv"), kWidth, kHeight).pictures ==
              Decode(File("whole.mkv"), kWidth, kHeight).pictures);

  std::ofstream(File("existing.y4m")) << "old";
  // Part 3 of 3 into a y4m output, which holds one frame rate.
  const Result refused = piped("existing.y4m", "3/3");
  EXPECT_EQ(refused.status, 2) << refused.err;
  // Frame 6 at an even 25 per second would be at 6 * 0.040 = 0.240 s, but it is shown at 1.200 s.
  EXPECT_EQ(Lines(refused.err),
            std::vector<std::string>{
                "lumov: --part: " + File("existing.y4m").string() +
                " holds one frame rate, and the frames of - are not evenly timed (frame 6 is "
                "shown at 1.200 s, not 0.240 s), so that its parts would not line up: render the "
                "parts into .mkv or .mp4 files"});
  EXPECT_EQ(ReadFile(File("existing.y4m")), "old");
}

// Two renders sharing a log directory, the second one running while the first one waits on its
// input, near the point where the log is full: the old lines all stay in the log or its backup.
TEST_F(LumovTest, TwoRendersSharingALogDirectoryLoseNoLine) {
  constexpr int kPrefill = 9982;
  const fs::path logDir = File("logs");
  fs::create_directories(logDir);
  const fs::path log = logDir / "LumovMirror.LOG";
  {
    // Fills the log with numbered lines before either render starts, so each line can be counted
    // once both have finished.
    std::ofstream prefill(log);
    for (int i = 1; i <= kPrefill; ++i) prefill << "00:00:00 prefill " << i << "\n";
  }
  // The prefilled size. The first render's first log write changes it.
  const auto prefilled = fs::file_size(log);
  // The first render's input is a pipe that delivers its frames only once the second render is
  // done; opened for reading and writing, it does not wait for the tool.
  const fs::path fifo = File("frames.y4m");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Not inherited, so that closing it ends the input.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // The first render writes its stdout and stderr files here, so the second run's files in `logs`
  // do not replace them.
  const fs::path firstDir = File("first");
  fs::create_directories(firstDir);
  const pid_t waiting = Start(LUMOV_BINARY,
                              {"-q", "render", "mirror", "-i", fifo.string(), "-o",
                               File("A.y4m").string(), "--log", logDir.string()},
                              firstDir);
  // Waits until the first render has written to the log before starting the second one.
  while (!Ended(waiting) && fs::file_size(log) == prefilled)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const Result second = Lumov({"-q", "render", "mirror", "-i", "sample:16x16:1", "-o",
                               File("B.y4m").string(), "--log", logDir.string()});
  std::string frames = "YUV4MPEG2 W16 H16 F25:1 Ip A1:1 C420jpeg\n";
  // Three 16x16 frames, each filled with its own byte (16, 17 or 18).
  for (int i = 0; i < 3; ++i) frames += "FRAME\n" + std::string(16 * 16 * 3 / 2, char(16 + i));
  ASSERT_EQ(::write(writer, frames.data(), frames.size()), ssize_t(frames.size()));
  ::close(writer);
  const Result first = Finish(waiting, firstDir);
  ASSERT_EQ(second.status, 0) << second.err;
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(fs::exists(logDir / "LumovMirror.BAK"));
  std::vector<std::string> lines = Lines(ReadFile(logDir / "LumovMirror.BAK"));
  const std::vector<std::string> newer = Lines(ReadFile(log));
  lines.insert(lines.end(), newer.begin(), newer.end());
  // Counts how often each prefill number 1 to kPrefill appears across the backup and the current
  // log.
  std::vector<int> seen(kPrefill + 1, 0);
  for (const std::string& line : lines) {
    if (line.rfind("00:00:00 prefill ", 0) == 0) ++seen[size_t(std::stoi(line.substr(17)))];
  }
  // Every prefill line appears exactly once: none lost and none written twice.
  EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), 1), kPrefill);
}
// The fourth byte of the pictures handed to the plug-in is padding, 0 whatever the input's alpha
// or format: Hotspot counts it in the mean that makes a pixel grey, so an opaque input renders as
// the same pictures without alpha, and a YUV input (converted in bands of rows) as its own
// pictures decoded and stored as BGR0 (by Mirror set to change nothing).
TEST_F(LumovTest, ThePaddingByteReachesTheEffectAsZeroWhateverTheInput) {
  const std::string source = "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 ";
  // BGRA with an alpha channel, and BGR0 without one, from the same source.
  Ffmpeg(source + "-pix_fmt bgra -c:v ffv1 " + File("alpha.mkv").string());
  Ffmpeg(source + "-pix_fmt bgr0 -c:v ffv1 " + File("plain.mkv").string());
  // Raw pictures are handed to the effect in the memory they were read into.
  Ffmpeg(source + "-pix_fmt bgra -c:v rawvideo " + File("alpha.nut").string());
  // A YUV input, which the tool converts to BGR before the effect.
  Ffmpeg(source + "-pix_fmt yuv420p -c:v ffv1 " + File("yuv.mkv").string());
  // Mirror with both types None changes nothing, so this stores the YUV input as converted to BGR0
  // in lossless FFV1.
  const Result decoded = Lumov({"render", "mirror", "-i", File("yuv.mkv").string(), "-o",
                                File("yuv-decoded.mkv").string(), "-p", "Vertical type=None", "-p",
                                "Horizontal type=None"});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  for (const std::string name :
       {"alpha.mkv", "alpha.nut", "plain.mkv", "yuv.mkv", "yuv-decoded.mkv"}) {
    // Hotspot with black-and-white on inside and outside makes every pixel a grey mean, so a
    // non-zero fourth byte would change the output.
    const Result result = Lumov({"render", "hotspot", "-i", File(name).string(), "-o",
                                 File(name + "-out.mkv").string(), "-p", "Inside: Black/White=on",
                                 "-p", "Outside: Black/White=on"});
    ASSERT_EQ(result.status, 0) << result.err;
  }
  const Frames fromPlain = Decode(File("plain.mkv-out.mkv"), 64, 48);
  ASSERT_EQ(fromPlain.pictures.size(), 3u);
  // Both alpha inputs must render exactly like the one without alpha.
  for (const std::string name : {"alpha.mkv", "alpha.nut"})
    EXPECT_EQ(Decode(File(name + "-out.mkv"), 64, 48).pictures, fromPlain.pictures) << name;
  const Frames fromYuv = Decode(File("yuv.mkv-out.mkv"), 64, 48);
  ASSERT_EQ(fromYuv.pictures.size(), 3u);
  // The YUV input must render exactly like its own decoded BGR0 copy.
  EXPECT_EQ(fromYuv.pictures, Decode(File("yuv-decoded.mkv-out.mkv"), 64, 48).pictures);
}

// A still colour in HD, whose matrix (BT.709) is not the converter's default: every frame must
// come out alike, converted with the same colour details on the way in (full-range YUV decoded
// as yuvj420p) and on the way out (YUV written).
TEST_F(LumovTest, EveryFrameOfAStillColourComesOutAlike) {
  constexpr int kHdWidth = 1280;
  constexpr int kHdHeight = 720;
  // A flat colour tagged BT.709, six frames at 1280x720.
  const std::string source =
      "-f lavfi -i color=c=0x3070C0:size=1280x720:rate=25 -frames:v 6 -colorspace bt709 ";
  const struct {
    std::string made;
    std::string input;
    std::string output;
  } cases[] = {
      {"-pix_fmt yuvj420p -c:v libx264 -qp 0", "full-range.mkv", "out.mkv"},
      {"-pix_fmt bgr0 -c:v ffv1", "rgb.mkv", "out.y4m"},
  };
  for (const auto& test : cases) {
    Ffmpeg(source + test.made + " " + File(test.input).string());
    const Result result = Lumov(
        {"render", "mirror", "-i", File(test.input).string(), "-o", File(test.output).string()});
    ASSERT_EQ(result.status, 0) << result.err;
    const Frames frames = Decode(File(test.output), kHdWidth, kHdHeight);
    ASSERT_EQ(frames.pictures.size(), 6u) << test.input;
    // Each frame must be byte for byte the same as frame 0.
    for (size_t f = 1; f < frames.pictures.size(); ++f)
      EXPECT_TRUE(frames.pictures[f] == frames.pictures[0]) << test.input << ", frame " << f;
  }
}

// The Y, Cb and Cr bytes of a flat picture's top left pixel, read as stored.
struct YuvSample {
  int luma;
  int blueDifference;
  int redDifference;
};

YuvSample FirstYuvSample(const fs::path& path, const std::string& pixelFormat, int width,
                         int height) {
  // The Y plane takes width * height bytes. The two 4:2:0 chroma planes take a quarter each, so a
  // picture is 1.5 times that.
  const size_t lumaBytes = size_t(width) * height;
  const std::vector<std::string> pictures = RawPictures(path, pixelFormat, lumaBytes * 3 / 2);
  EXPECT_FALSE(pictures.empty()) << path;
  // With no picture decoded the sample is all zeros. The EXPECT above has already reported the
  // failure.
  if (pictures.empty()) return {};
  const std::string& planes = pictures.front();
  // Cb starts right after Y, and Cr a quarter of the Y size later. At 640x480, Y is 307200 bytes,
  // Cb starts at 307200 and Cr at 384000.
  return {uint8_t(planes[0]), uint8_t(planes[lumaBytes]), uint8_t(planes[lumaBytes * 5 / 4])};
}

// Pure red, written to 4:2:0 outputs: HD pictures with the BT.709 matrix, SD ones with BT.601,
// video in the limited range and JPEG pictures in the full one.
TEST_F(LumovTest, FourTwoZeroOutputsUseTheMatrixAndRangeTheyAreTaggedWith) {
  const struct {
    int width;
    int height;
    std::string output;
    std::string stored;
    YuvSample expected;
    int tolerance;  // JPEG's own loss
  } cases[] = {
      {1280, 720, "hd.y4m", "yuv420p", {63, 102, 240}, 0},
      {640, 480, "sd.y4m", "yuv420p", {81, 90, 240}, 0},
      {1280, 720, "hd.mp4", "yuv420p", {63, 102, 240}, 0},
      {640, 480, "sd.jpg", "yuvj420p", {76, 85, 255}, 1},
  };
  for (const auto& test : cases) {
    const std::string size = std::to_string(test.width) + "x" + std::to_string(test.height);
    const fs::path input = File("red-" + size + ".mkv");
    // Made once per size, so hd.y4m and hd.mp4 share the same red input.
    if (!fs::exists(input)) {
      // Made in BGR0 directly: through YUV, red would come out as 253.
      Ffmpeg("-f lavfi -i color=c=red:size=" + size +
             ":rate=25,format=bgr0 -frames:v 2 -c:v ffv1 " + input.string());
    }
    std::vector<std::string> arguments = {"render",       "mirror", "-i",
                                          input.string(), "-o",     File(test.output).string()};
    // H.264 without loss, so that the bytes read back are the ones converted.
    if (test.output.ends_with(".mp4")) arguments.insert(arguments.end(), {"--crf", "0"});
    const Result result = Lumov(arguments);
    ASSERT_EQ(result.status, 0) << result.err;
    // Reads back in the format each output stores: yuv420p for video and yuvj420p for JPEG.
    const YuvSample sample =
        FirstYuvSample(File(test.output), test.stored, test.width, test.height);
    // Tolerance 0 for video outputs and 1 for the JPEG, whose compression may move a value by one.
    EXPECT_NEAR(sample.luma, test.expected.luma, test.tolerance) << test.output;
    EXPECT_NEAR(sample.blueDifference, test.expected.blueDifference, test.tolerance) << test.output;
    EXPECT_NEAR(sample.redDifference, test.expected.redDifference, test.tolerance) << test.output;
  }
}

}  // namespace
}  // namespace lumov::test
