/*
 * Builds the table of effect render cases and drives each case through the host library. A case
 * names a module, an image shape, a frame count and parameter settings. CaseRenderer::Create loads
 * the module, applies the settings and clip timing, and generates a distinct source frame for each
 * clip frame. For an effect that answers the IFrameAccess query, it also attaches a frame source
 * over that clip. RenderFrame then moves the instance's position and input before the begin,
 * process and end calls, OutputPicture copies the result, and Render runs every frame of a case on
 * one renderer and concatenates the pictures.
 */
#include "render_cases.h"

namespace lumov::test {
namespace {

#if defined(_WIN32)
// Joins the plug-in directory and the module's file name in Create.
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// Other fields of the shape keep ImageShape's defaults; field mode and dominance are 0 unless
// given, as in Shape(63, 47, 24, 1, 1).
host::ImageShape Shape(uint32_t width, uint32_t height, uint32_t bitDepth, int32_t fieldMode = 0,
                       int32_t fieldDominance = 0) {
  host::ImageShape shape;
  shape.width = width;
  shape.height = height;
  shape.bitDepth = bitDepth;
  shape.fieldMode = fieldMode;
  shape.fieldDominance = fieldDominance;
  return shape;
}

// Stored bottom-up with padded rows, as some hosts hand their images over.
host::ImageShape BottomUp(host::ImageShape shape) {
  // Takes the shape by value, so it can wrap a Shape(...) call and return the changed copy.
  shape.bottomUp = true;
  shape.rowPadding = 12;
  return shape;
}

// Every byte differs from its neighbours and from the same byte of the other frames, so that a
// pixel taken from the wrong place or frame shows.
ComRef<host::Image> SourceFrame(const host::ImageShape& shape, int32_t frame) {
  auto image = host::Image::Create(shape);
  // The b * 61 term gives every byte of a pixel its own value, for 24- and 32-bit shapes alike.
  const uint32_t bytes = shape.BytesPerPixel();
  for (uint32_t y = 0; y < image->Height(); ++y) {
    // Only Width() times BytesPerPixel() bytes of each row are written; anything past them in a
    // padded row is left as Create made it.
    uint8_t* row = image->Row(y);
    // The cast cuts the sum to 8 bits; for example x = 1, y = 0, b = 0 and frame 0 give 7 + 3 =
    // 10, and frame 1 adds 29 to give 39.
    for (uint32_t x = 0; x < image->Width(); ++x)
      for (uint32_t b = 0; b < bytes; ++b)
        row[x * bytes + b] = uint8_t(x * 7 + y * 13 + b * 61 + uint32_t(frame) * 29 + (x ^ y) * 3);
  }
  return image;
}

}  // namespace

// Built once, on the first call, and the returned reference stays valid for the rest of the
// program. Each entry is name, module, shape, frame count and settings, with each setting given as
// a parameter index and a value. An empty settings list leaves every parameter as the instance was
// created.
const std::vector<RenderCase>& RenderCases() {
  // Mirror: 0 vertical, 1 horizontal type. Multiple: 0 blocks, 1 frame size, 2-4 frame colour.
  // Hotspot: 0 x, 1 y, 2 radius, 3 intensity, 4 and 5 black and white inside and outside,
  // 6 transition. HotspotMove: 0 mode, 1-4 start and end, 5 radius, 6 intensity, 7 and 8 black
  // and white, 9 transition.
  static const std::vector<RenderCase> cases = {
      {"mirror_left_top", "LumovMirror", Shape(64, 48, 32), 2, {{0, 1}, {1, 1}}},
      {"mirror_right_bottom_interlaced",
       "LumovMirror",
       Shape(63, 47, 24, 1, 1),
       2,
       {{0, 2}, {1, 2}}},
      {"mirror_complete_bottom_up",
       "LumovMirror",
       BottomUp(Shape(50, 36, 32, 1, 0)),
       2,
       {{0, 3}, {1, 3}}},
      {"multiple_defaults", "LumovMultiple", Shape(64, 48, 32), 2, {}},
      {"multiple_three_framed",
       "LumovMultiple",
       Shape(90, 60, 32),
       2,
       {{0, 3}, {1, 50}, {2, 255}, {3, 128}, {4, 7}}},
      {"multiple_seven_bottom_up",
       "LumovMultiple",
       BottomUp(Shape(71, 53, 24)),
       2,
       {{0, 7}, {1, 20}, {2, 10}, {3, 200}, {4, 90}}},
      {"hotspot_defaults", "LumovHotspot", Shape(64, 48, 32), 2, {}},
      {"hotspot_dark_hard_edge",
       "LumovHotspot",
       Shape(80, 60, 32),
       2,
       {{0, -37.3}, {1, 21.9}, {2, 44.4}, {3, -62.5}, {6, 0}}},
      {"hotspot_black_and_white",
       "LumovHotspot",
       BottomUp(Shape(61, 45, 24)),
       2,
       {{0, 12.5}, {1, -8.1}, {2, 17.7}, {3, 83.3}, {4, 1}, {5, 1}}},
      {"hotspotmove_moving",
       "LumovHotspotMove",
       Shape(64, 48, 32),
       4,
       {{0, 2}, {1, -80}, {2, -60}, {3, 75.5}, {4, 66.6}, {5, 30}, {6, 55}}},
      {"hotspotmove_end_outside_grey",
       "LumovHotspotMove",
       Shape(57, 43, 24),
       3,
       {{0, 1}, {3, 40.2}, {4, -30.7}, {6, -20.9}, {8, 1}}},
      {"reverse_progressive", "LumovReverse", Shape(48, 32, 32), 4, {}},
      {"reverse_lower_field_first", "LumovReverse", Shape(48, 34, 32, 1, 1), 4, {}},
      {"reverse_upper_field_first", "LumovReverse", BottomUp(Shape(45, 31, 24, 1, 0)), 3, {}},
  };
  return cases;
}

std::unique_ptr<CaseRenderer> CaseRenderer::Create(const RenderCase& renderCase,
                                                   const std::string& pluginDir,
                                                   std::string& error) {
  // The module's file is pluginDir, the separator, the module name and .fex; &error goes to Load
  // for the reason, and a null module is returned as null.
  auto module =
      host::PluginModule::Load(pluginDir + kPathSeparator + renderCase.module + ".fex", &error);
  if (module == nullptr) return nullptr;
  std::unique_ptr<CaseRenderer> renderer(new CaseRenderer);
  // The module is moved into the instance; if no instance can be made, the renderer built so far
  // is dropped.
  renderer->instance = host::EffectInstance::Create(std::move(module), &error);
  if (renderer->instance == nullptr) return nullptr;
  host::EffectInstance& instance = *renderer->instance;
  for (const Setting& setting : renderCase.settings) {
    host::Parameter* parameter = instance.Parameters().Find(setting.index);
    // An index the module lacks fails the whole case instead of being skipped, so a wrong setting
    // cannot pass unnoticed.
    if (parameter == nullptr) {
      error = std::string(renderCase.module) + " has no parameter " + std::to_string(setting.index);
      return nullptr;
    }
    parameter->SetValue(setting.value);
  }
  // The clip timing comes from the case's frame count and is set after the settings and before any
  // frame is rendered.
  instance.Parameters().SetClipTiming(host::ClipTimingFor(renderCase.frames));

  // Each clip frame gets a different picture through its frame number, so an effect that reads the
  // wrong frame shows it in the output.
  for (int32_t frame = 0; frame < renderCase.frames; ++frame)
    renderer->clip.push_back(SourceFrame(renderCase.shape, frame));
  renderer->source = host::New<host::ClipFrameSource>(renderer->clip, instance.Position());
  ComRef<IFrameAccess> access;
  // Only an effect that answers the IFrameAccess query gets the source; for any other effect the
  // source is made but never attached, and no frames are provided to the instance's images.
  if (instance.Effect()->QueryInterface(&IFrameAccess::kIid, access.PutVoid()) == kResultOk) {
    int32_t a = 0;
    int32_t b = 0;
    access->AttachFrameSource(&a, &b, renderer->source.get());
    renderer->source->ProvideFramesTo(instance.Images());
  }
  return renderer;
}

bool CaseRenderer::RenderFrame(int32_t frame, std::string& error) {
  // Precondition: frame must lie from 0 to the clip's size minus one, since the clip is indexed
  // unchecked. The position is set first because the frame source was built over
  // instance.Position() in Create.
  instance->Position().Set(frame);
  instance->Input().Set(clip[size_t(frame)]);
  // The braced list runs Begin, Process and End in that order, all three even when an earlier one
  // fails; only then are the results checked, and the first failure is reported.
  const int32_t results[] = {instance->Begin(), instance->Process(), instance->End()};
  for (int32_t result : results) {
    if (result != kResultOk) {
      error = "frame " + std::to_string(frame) + " failed with code " + std::to_string(result);
      return false;
    }
  }
  return true;
}

std::vector<uint8_t> CaseRenderer::OutputPicture() const {
  std::vector<uint8_t> picture;
  // An instance without an output image gives an empty picture rather than an error.
  const host::Image* image = instance->Output().Get();
  if (image == nullptr) return picture;
  // Appends RowBytes() bytes from each row, y from 0 upward, so the picture's length is Height()
  // times RowBytes().
  for (uint32_t y = 0; y < image->Height(); ++y)
    picture.insert(picture.end(), image->Row(y), image->Row(y) + image->RowBytes());
  return picture;
}

std::vector<uint8_t> Render(const RenderCase& renderCase, const std::string& pluginDir,
                            std::string& error) {
  auto renderer = CaseRenderer::Create(renderCase, pluginDir, error);
  if (renderer == nullptr) return {};
  std::vector<uint8_t> pictures;
  // One renderer serves every frame, so whatever the effect holds carries from one frame to the
  // next.
  for (int32_t frame = 0; frame < renderCase.frames; ++frame) {
    // A failing frame discards the pictures gathered so far; only error tells why.
    if (!renderer->RenderFrame(frame, error)) return {};
    const std::vector<uint8_t> picture = renderer->OutputPicture();
    pictures.insert(pictures.end(), picture.begin(), picture.end());
  }
  return pictures;
}

}  // namespace lumov::test
