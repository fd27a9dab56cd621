/*
 * Builds the demo. It renders the generated sample clip through a fixed list of effects and
 * settings into a directory. It then assembles one contact sheet from the source and every render
 * at frame kSheetFrame. Entries in Renders with no effect stand for the source, which SourceFrame
 * reads straight from the sample clip. RunDemo first checks that every needed effect has a module,
 * then runs one RenderJob per entry; each job's grab callback shrinks the grabbed frame and
 * appends it to cells. WriteSheet lays the cells out three per row under a title and writes
 * overview.png.
 */
#include "commands/demo.h"

#include <cstdio>
#include <map>
#include <system_error>

#include "effect/plugins.h"
#include "ffmpeg/errors.h"
#include "input/font.h"
#include "input/sample_clip.h"
#include "output/video_output.h"
#include "render/render.h"

namespace lumov::tool {
namespace fs = std::filesystem;
namespace {

constexpr const char* kClip = "sample:640x360:100";
constexpr const char* kInterlacedClip = "sample:640x360:100:interlaced";
// The one frame taken from the source and from every render, so all cells of the sheet show the
// same moment.
constexpr int64_t kSheetFrame = 30;

// One picture of the contact sheet: a render, or the source itself when there is no effect.
struct DemoRender {
  const char* label;
  const char* file;
  const char* effect;
  // Each entry is a "Name=value" string, passed unchanged into RenderJob::parameters.
  std::vector<std::string> parameters;
  // Selects kInterlacedClip instead of kClip as this entry's input.
  bool interlaced;
};

const std::vector<DemoRender>& Renders() {
  // Built once, on first call. A null file and a null effect mark a source cell. RunDemo walks
  // this list twice, first to check modules and then to render, in the same order.
  static const std::vector<DemoRender> renders = {
      {"Source", nullptr, nullptr, {}, false},
      {"Mirror",
       "mirror.mp4",
       "Mirror",
       {"Vertical type=Left frame side", "Horizontal type=Top frame side"},
       false},
      {"Multiple",
       "multiple.mp4",
       "Multiple",
       {"Number of Blocks=3", "Frame Size=40", "Frame Color Red=255@0,40@99",
        "Frame Color Green=200", "Frame Color Blue=0@0,255@99"},
       false},
      {"Hotspot",
       "hotspot.mp4",
       "Hotspot",
       {"X-Position=-35", "Y-Position=-10", "Radius=40", "Intensity=60", "Outside: Black/White=on"},
       false},
      {"HotspotMove",
       "hotspotmove.mp4",
       "HotspotMove",
       {"Display/Render=Move Hotspot", "X-Start Position=-70", "Y-Start Position=-40",
        "X-End Position=70", "Y-End Position=40", "Radius=30", "Intensity=70"},
       false},
      {"Reverse", "reverse.mp4", "Reverse", {}, false},
      {"Source (interlaced)", nullptr, nullptr, {}, true},
      {"Mirror (interlaced)",
       "mirror-interlaced.mp4",
       "Mirror",
       {"Vertical type=Complete frame", "Horizontal type=Complete frame"},
       true},
      {"Reverse (interlaced)", "reverse-interlaced.mp4", "Reverse", {}, true},
  };
  return renders;
}

// A half-size copy of a picture for the contact sheet.
ComRef<host::Image> Thumbnail(host::Image& picture) {
  host::ImageShape shape = picture.Shape();
  // Forced to 32 bits per pixel because WriteSheet reads thumbnail rows as 4 bytes per pixel and
  // takes the first three bytes.
  shape.bitDepth = 32;
  auto copy = host::Image::Create(shape);
  // A failure to create, copy or resample all end in the same Failure. Resampling by 0.5 on both
  // axes halves the size; for example, 640x360 becomes 320x180.
  if (!copy || picture.CopyTo(copy.get(), kCopyMode) != kResultOk ||
      copy->Resample(0.5, 0.5, 0, 0) != kResultOk)
    throw Failure("cannot make the contact sheet's pictures");
  return copy;
}

void WriteSheet(const fs::path& file,
                const std::vector<std::pair<std::string, ComRef<host::Image>>>& cells) {
  constexpr int kColumns = 3;
  constexpr int kMargin = 12;
  constexpr int kLabelScale = 2;
  constexpr int kLabelHeight = kGlyphHeight * kLabelScale + 8;
  // The layout takes its cell size from the first thumbnail and treats every cell as that size, so
  // cells must hold at least one picture.
  const int cellWidth = int(cells.front().second->Width());
  const int cellHeight = int(cells.front().second->Height());
  // Rounds up: the 9 entries of Renders give 3 rows, while 10 would give 4.
  const int rows = (int(cells.size()) + kColumns - 1) / kColumns;
  const int titleHeight = kLabelHeight + kMargin;

  host::ImageShape shape;
  // For 320-wide cells: 3*320 + 4*12 = 1008 pixels.
  shape.width = uint32_t(kColumns * cellWidth + (kColumns + 1) * kMargin);
  shape.height = uint32_t(titleHeight + rows * (kLabelHeight + cellHeight) + (rows + 1) * kMargin);
  shape.bitDepth = 32;
  auto sheet = host::Image::Create(shape);
  if (!sheet) throw Failure("out of memory for the contact sheet");
  Canvas canvas(*sheet);
  canvas.FillRect(0, 0, canvas.Width(), canvas.Height(), {30, 30, 30});
  const Color white = {235, 235, 235};
  DrawText(canvas, kMargin, kMargin,
           "LUMOV DEMO - FRAME " + std::to_string(kSheetFrame) + " OF EVERY RENDER", kLabelScale,
           white);
  for (size_t i = 0; i < cells.size(); ++i) {
    // Cell i sits in column i%3 and row i/3. For example, i=4 is column 1, row 1, so left = 12 +
    // (cellWidth + 12).
    const int left = kMargin + int(i % kColumns) * (cellWidth + kMargin);
    const int top =
        titleHeight + kMargin + int(i / kColumns) * (kLabelHeight + cellHeight + kMargin);
    DrawText(canvas, left, top, cells[i].first, kLabelScale, white);
    host::Image& picture = *cells[i].second;
    for (uint32_t y = 0; y < picture.Height(); ++y) {
      const uint8_t* row = picture.Row(y);
      for (uint32_t x = 0; x < picture.Width(); ++x)
        canvas.Put(left + int(x), top + kLabelHeight + int(y),
                   {row[x * 4], row[x * 4 + 1], row[x * 4 + 2]});
    }
  }
  OutputSettings settings;
  settings.width = int(shape.width);
  settings.height = int(shape.height);
  VideoOutput output(file.string(), settings);
  // A single Write followed by Finish leaves the sheet as one picture in the output.
  output.Write(*sheet, {});
  output.Finish();
}

ComRef<host::Image> SourceFrame(const std::string& input) {
  // Source cells skip the effect and read kSheetFrame from the sample clip directly. They go
  // through the same Thumbnail so they match the rendered cells.
  SampleClip clip(ParseSampleSpec(input));
  host::ImageShape shape;
  shape.width = uint32_t(clip.Width());
  shape.height = uint32_t(clip.Height());
  auto picture = host::Image::Create(shape);
  if (!picture) throw Failure("out of memory");
  clip.Read(kSheetFrame, *picture);
  return Thumbnail(*picture);
}

}  // namespace

void RunDemo(const fs::path& directory, const std::vector<fs::path>& pluginDirectories, bool quiet,
             bool verbose) {
  std::error_code error;
  // The error_code overload reports failure instead of throwing, and an existing directory is no
  // error.
  fs::create_directories(directory, error);
  if (error) throw Failure("cannot create " + directory.string() + ": " + error.message());

  // Maps each effect name to its module path. emplace keeps the first entry ScanModules returns
  // for a name, and entries without a name are skipped.
  std::map<std::string, fs::path> modules;
  for (const ModuleEntry& entry : ScanModules(pluginDirectories)) {
    if (!entry.effectName.empty()) modules.emplace(entry.effectName, entry.path);
  }
  for (const DemoRender& render : Renders()) {
    // Every module is checked before any render starts, so a missing one fails before any file is
    // written.
    if (render.effect != nullptr && modules.count(render.effect) == 0) {
      throw Failure(std::string("the demo needs the ") + render.effect + " module; none in " +
                    JoinDirectories(pluginDirectories));
    }
  }

  std::vector<std::pair<std::string, ComRef<host::Image>>> cells;
  for (const DemoRender& render : Renders()) {
    const char* input = render.interlaced ? kInterlacedClip : kClip;
    if (render.effect == nullptr) {
      cells.emplace_back(render.label, SourceFrame(input));
      continue;
    }
    RenderJob job;
    job.module = modules.at(render.effect);
    job.input = input;
    job.output = (directory / render.file).string();
    job.parameters = render.parameters;
    job.quiet = quiet;
    job.verbose = verbose;
    job.grabFrame = kSheetFrame;
    std::string label = render.label;
    // The callback captures cells by reference and the label by value. It appends a thumbnail of
    // the picture Render hands it for grabFrame.
    job.grab = [&cells, label](host::Image& picture) {
      cells.emplace_back(label, Thumbnail(picture));
    };
    Render(job);
  }
  const fs::path sheet = directory / "overview.png";
  WriteSheet(sheet, cells);
  if (!quiet) std::fprintf(stderr, "lumov: wrote %s\n", sheet.c_str());
}

}  // namespace lumov::tool
