// HotspotMove: the light spot at a start position, at an end position, or moving in a straight
// line from the one to the other over the length of the clip.
#include "../hotspot/hotspot_renderer.h"
#include "effect_object.h"

namespace lumov {
namespace {

enum Display : int32_t { kStartPosition = 0, kEndPosition = 1, kMoveHotspot = 2 };

struct MoveValues {
  int32_t display = kStartPosition;
  double xStart = 0.0;
  double yStart = 0.0;
  double xEnd = 0.0;
  double yEnd = 0.0;
  double radius = 0.0;
  double intensity = 0.0;
  bool insideGrey = false;
  bool outsideGrey = false;
  bool transition = false;
};

constexpr ParameterDeclaration<MoveValues> kParameters[] = {
    {.label = u"Display/Render:",
     .kind = ParameterKind::Choice,
     .field = &MoveValues::display,
     .choices = {u"Start Position", u"End Position", u"Move Hotspot"}},
    {.label = u"X-Start Position",
     .kind = ParameterKind::Real,
     .field = &MoveValues::xStart,
     .minimum = -100.0,
     .maximum = 100.0,
     .defaultValue = 0.0,
     .step = 0.1},
    {.label = u"Y-Start Position",
     .kind = ParameterKind::Real,
     .field = &MoveValues::yStart,
     .minimum = -100.0,
     .maximum = 100.0,
     .defaultValue = 0.0,
     .step = 0.1},
    {.label = u"X-End Position",
     .kind = ParameterKind::Real,
     .field = &MoveValues::xEnd,
     .minimum = -100.0,
     .maximum = 100.0,
     .defaultValue = 0.0,
     .step = 0.1},
    {.label = u"Y-End Position",
     .kind = ParameterKind::Real,
     .field = &MoveValues::yEnd,
     .minimum = -100.0,
     .maximum = 100.0,
     .defaultValue = 0.0,
     .step = 0.1},
    {.label = u"Radius",
     .kind = ParameterKind::Real,
     .field = &MoveValues::radius,
     .minimum = 10.0,
     .maximum = 100.0,
     .defaultValue = 25.0,
     .step = 0.1},
    {.label = u"Intensity",
     .kind = ParameterKind::Real,
     .field = &MoveValues::intensity,
     .minimum = -100.0,
     .maximum = 100.0,
     .defaultValue = 25.0,
     .step = 0.1},
    {.label = u"Inside: Black/White",
     .kind = ParameterKind::OnOff,
     .field = &MoveValues::insideGrey,
     .defaultValue = 0},
    {.label = u"Outside: Black/White",
     .kind = ParameterKind::OnOff,
     .field = &MoveValues::outsideGrey,
     .defaultValue = 0},
    {.label = u"Transition",
     .kind = ParameterKind::OnOff,
     .field = &MoveValues::transition,
     .defaultValue = 1},
};
static_assert(FieldsFitKinds(kParameters));

// How far along its way the moving spot is at `frame`: 0 on the clip's first frame, 1 on its
// last, and beyond on either side for frames outside the clip. False for a clip of at most one
// frame; a timing record that gives no frame count at all counts as such a clip.
bool MovingSpotProgress(IParameterSet* context, IFramePosition* position, double* progress) {
  double frames = 0.0;
  const bool counted = ClipFrames(context, &frames);
  const int32_t frame = position->GetCurrentFrame();
  if (!counted || !(frames > 1.0)) return false;
  *progress = double(frame) / (frames - 1.0);
  return true;
}

class RenderHotspotMove final : public EffectObject<MoveValues> {
 public:
  RenderHotspotMove() : EffectObject(kParameters) {}

  int32_t LUMOV_CALL ProcessBegin(IImageHolder* output, InputList* inputs, IParameterSet* context,
                                  IFramePosition* position, IImageFactory* factory) override {
    FrameStart start;
    const int32_t result = BeginFrame(output, inputs, context, factory, start);
    if (result != kResultOk) return result;

    const MoveValues values = ReadValues(context);
    SpotValues spot{.radius = values.radius,
                    .intensity = values.intensity,
                    .insideGrey = values.insideGrey,
                    .outsideGrey = values.outsideGrey,
                    .transition = values.transition};
    if (values.display == kStartPosition) {
      spot.x = values.xStart;
      spot.y = values.yStart;
    } else if (values.display == kEndPosition) {
      spot.x = values.xEnd;
      spot.y = values.yEnd;
    } else if (values.display == kMoveHotspot) {
      double progress = 0.0;
      if (MovingSpotProgress(context, position, &progress)) {
        spot.x = values.xStart + (values.xEnd - values.xStart) * progress;
        spot.y = values.yStart + (values.yEnd - values.yStart) * progress;
      }
    }
    // The format object goes with `start`, once the table is built.
    return renderer.BuildTable(start.source, spot);
  }

  int32_t LUMOV_CALL Process(IImageHolder* output, InputList* inputs, IParameterSet*,
                             IFramePosition*, IImageFactory*) override {
    renderer.RenderFrame(InputImage(inputs), OutputImage(output));
    return kResultOk;
  }

 private:
  HotspotRenderer renderer{ShadingVariant::Lifted};
};

}  // namespace

IRenderEffect* CreateModuleEffect() {
  return new (std::nothrow) RenderHotspotMove;
}

}  // namespace lumov
