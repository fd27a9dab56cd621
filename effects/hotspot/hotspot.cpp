// Hotspot: a round light spot at a fixed place.
#include "effect_object.h"
#include "hotspot_renderer.h"

namespace lumov {
namespace {

// Each entry binds a host parameter to a SpotValues field with its range, default and step;
// "Future use" fills `spare`, which only enters the change test, so changing it still rebuilds the
// table.
constexpr ParameterDeclaration<SpotValues> kParameters[] = {
    {.label = u"X-Position",
     .kind = ParameterKind::Real,
     .field = &SpotValues::x,
     .minimum = -100.0,
     .maximum = 100.0,
     .defaultValue = 0.0,
     .step = 0.1},
    {.label = u"Y-Position",
     .kind = ParameterKind::Real,
     .field = &SpotValues::y,
     .minimum = -100.0,
     .maximum = 100.0,
     .defaultValue = 0.0,
     .step = 0.1},
    {.label = u"Radius",
     .kind = ParameterKind::Real,
     .field = &SpotValues::radius,
     .minimum = 10.0,
     .maximum = 100.0,
     .defaultValue = 25.0,
     .step = 0.1},
    {.label = u"Intensity",
     .kind = ParameterKind::Real,
     .field = &SpotValues::intensity,
     .minimum = -100.0,
     .maximum = 100.0,
     .defaultValue = 25.0,
     .step = 0.1},
    {.label = u"Inside: Black/White",
     .kind = ParameterKind::OnOff,
     .field = &SpotValues::insideGrey,
     .defaultValue = 0},
    {.label = u"Outside: Black/White",
     .kind = ParameterKind::OnOff,
     .field = &SpotValues::outsideGrey,
     .defaultValue = 0},
    {.label = u"Transition",
     .kind = ParameterKind::OnOff,
     .field = &SpotValues::transition,
     .defaultValue = 1},
    {.label = u"Future use",
     .kind = ParameterKind::Real,
     .field = &SpotValues::spare,
     .minimum = -100.0,
     .maximum = 100.0,
     .defaultValue = 0.0,
     .step = 0.1},
};
static_assert(FieldsFitKinds(kParameters));

// The Hotspot effect: ProcessBegin builds the renderer's table from the parameters, and each
// Process then shades a frame with it. Process needs a table built first; without one the output
// keeps the plain copy.
class RenderHotspot final : public EffectObject<SpotValues> {
 public:
  RenderHotspot() : EffectObject(kParameters) {}

  int32_t LUMOV_CALL ProcessBegin(IImageHolder* output, InputList* inputs, IParameterSet* context,
                                  IFramePosition*, IImageFactory* factory) override {
    FrameStart start;
    const int32_t result = BeginFrame(output, inputs, context, factory, start);
    // A failed frame start goes back to the host, and the previous table stays as it was.
    if (result != kResultOk) return result;

    // The format object goes with `start`, once the table is built.
    return renderer.BuildTable(start.source, ReadValues(context));
  }

  int32_t LUMOV_CALL Process(IImageHolder* output, InputList* inputs, IParameterSet*,
                             IFramePosition*, IImageFactory*) override {
    // Shading happens only when both images exist and the table matches the output's size; the
    // result is kResultOk either way.
    renderer.RenderFrame(InputImage(inputs), OutputImage(output));
    return kResultOk;
  }

 private:
  // Plain variant: the brightness scales up to four bytes per pixel. The table and lookup persist
  // across frames, so a fixed spot is built once.
  HotspotRenderer renderer{ShadingVariant::Plain};
};

}  // namespace

IRenderEffect* CreateModuleEffect() {
  // A failed allocation yields null instead of throwing.
  return new (std::nothrow) RenderHotspot;
}

}  // namespace lumov
