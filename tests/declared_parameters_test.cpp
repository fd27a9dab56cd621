// The parameters each module declares, as the host keeps them: label, kind, range, step,
// secondary limits, default and choice labels, in index order.
#include <string>
#include <vector>

#include "support.h"

namespace lumov::test {
namespace {

// One parameter as a module is expected to declare it. Fields a kind does not use keep their zero
// or empty defaults, and these are compared too, for example no choice labels on a real parameter.
struct Declared {
  const char* label;
  ParameterKind kind;
  double minimum = 0.0;
  double maximum = 0.0;
  double defaultValue = 0.0;
  double step = 0.0;
  std::vector<std::string> choices = {};
};

// One module's expected parameters, listed in the order of their declared indices.
struct ModuleParameters {
  const char* module;
  std::vector<Declared> parameters;  // by index
};

constexpr ParameterKind kReal = ParameterKind::Real;
constexpr ParameterKind kChoice = ParameterKind::Choice;
constexpr ParameterKind kOnOff = ParameterKind::OnOff;
constexpr ParameterKind kInteger = ParameterKind::Integer;

// One entry per module under test; LumovReverse is expected to declare no parameters at all.
const ModuleParameters kModules[] = {
    {.module = "LumovMirror",
     .parameters =
         {
             {.label = "Vertical type",
              .kind = kChoice,
              .choices = {"None", "Left frame side", "Right frame side", "Complete frame"}},
             {.label = "Horizontal type",
              .kind = kChoice,
              .choices = {"None", "Top frame side", "Bottom frame side", "Complete frame"}},
         }},
    {.module = "LumovMultiple",
     .parameters =
         {
             {.label = "Number of Blocks",
              .kind = kInteger,
              .minimum = 2,
              .maximum = 10,
              .defaultValue = 2,
              .step = 1},
             {.label = "Frame Size",
              .kind = kInteger,
              .minimum = 0,
              .maximum = 100,
              .defaultValue = 0,
              .step = 1},
             {.label = "Frame Color Red",
              .kind = kInteger,
              .minimum = 0,
              .maximum = 255,
              .defaultValue = 0,
              .step = 1},
             {.label = "Frame Color Green",
              .kind = kInteger,
              .minimum = 0,
              .maximum = 255,
              .defaultValue = 0,
              .step = 1},
             {.label = "Frame Color Blue",
              .kind = kInteger,
              .minimum = 0,
              .maximum = 255,
              .defaultValue = 0,
              .step = 1},
         }},
    {.module = "LumovHotspot",
     .parameters =
         {
             {.label = "X-Position",
              .kind = kReal,
              .minimum = -100.0,
              .maximum = 100.0,
              .defaultValue = 0.0,
              .step = 0.1},
             {.label = "Y-Position",
              .kind = kReal,
              .minimum = -100.0,
              .maximum = 100.0,
              .defaultValue = 0.0,
              .step = 0.1},
             {.label = "Radius",
              .kind = kReal,
              .minimum = 10.0,
              .maximum = 100.0,
              .defaultValue = 25.0,
              .step = 0.1},
             {.label = "Intensity",
              .kind = kReal,
              .minimum = -100.0,
              .maximum = 100.0,
              .defaultValue = 25.0,
              .step = 0.1},
             {.label = "Inside: Black/White", .kind = kOnOff, .defaultValue = 0},
             {.label = "Outside: Black/White", .kind = kOnOff, .defaultValue = 0},
             {.label = "Transition", .kind = kOnOff, .defaultValue = 1},
             {.label = "Future use",
              .kind = kReal,
              .minimum = -100.0,
              .maximum = 100.0,
              .defaultValue = 0.0,
              .step = 0.1},
         }},
    {.module = "LumovHotspotMove",
     .parameters =
         {
             {.label = "Display/Render:",
              .kind = kChoice,
              .choices = {"Start Position", "End Position", "Move Hotspot"}},
             {.label = "X-Start Position",
              .kind = kReal,
              .minimum = -100.0,
              .maximum = 100.0,
              .defaultValue = 0.0,
              .step = 0.1},
             {.label = "Y-Start Position",
              .kind = kReal,
              .minimum = -100.0,
              .maximum = 100.0,
              .defaultValue = 0.0,
              .step = 0.1},
             {.label = "X-End Position",
              .kind = kReal,
              .minimum = -100.0,
              .maximum = 100.0,
              .defaultValue = 0.0,
              .step = 0.1},
             {.label = "Y-End Position",
              .kind = kReal,
              .minimum = -100.0,
              .maximum = 100.0,
              .defaultValue = 0.0,
              .step = 0.1},
             {.label = "Radius",
              .kind = kReal,
              .minimum = 10.0,
              .maximum = 100.0,
              .defaultValue = 25.0,
              .step = 0.1},
             {.label = "Intensity",
              .kind = kReal,
              .minimum = -100.0,
              .maximum = 100.0,
              .defaultValue = 25.0,
              .step = 0.1},
             {.label = "Inside: Black/White", .kind = kOnOff, .defaultValue = 0},
             {.label = "Outside: Black/White", .kind = kOnOff, .defaultValue = 0},
             {.label = "Transition", .kind = kOnOff, .defaultValue = 1},
         }},
    {.module = "LumovReverse", .parameters = {}},
};

// Lets googletest print a failing parameter as its module name instead of its raw bytes.
void PrintTo(const ModuleParameters& module, std::ostream* out) {
  *out << module.module;
}

// Turns each UTF-16 unit into one char, which matches the plain ASCII labels in the table.
std::string Narrow(const std::u16string& text) {
  return std::string(text.begin(), text.end());
}

class DeclaredParametersTest : public ::testing::TestWithParam<ModuleParameters> {};

TEST_P(DeclaredParametersTest, AsTheHostListsThem) {
  EffectRig rig(GetParam().module);
  const auto& listed = rig.Parameters().Parameters();
  const std::vector<Declared>& expected = GetParam().parameters;
  // Stops the test before the loop, so a count mismatch cannot index past either vector.
  ASSERT_EQ(listed.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const host::Parameter& parameter = *listed[i];
    const Declared& want = expected[i];
    SCOPED_TRACE(want.label);
    // A parameter's position in the set must equal the index it declared, since the table lists
    // parameters by index.
    EXPECT_EQ(parameter.Index(), int32_t(i));
    EXPECT_EQ(Narrow(parameter.Name()), want.label);
    EXPECT_EQ(parameter.Kind(), want.kind);
    // Both value objects hold the default.
    EXPECT_EQ(parameter.Value(), want.defaultValue);
    EXPECT_EQ(parameter.DefaultValue(), want.defaultValue);
    // Range and step are checked only where the kind has a range. The secondary limits are
    // expected to equal the main ones.
    if (want.kind == kReal || want.kind == kInteger) {
      EXPECT_EQ(parameter.Minimum(), want.minimum);
      EXPECT_EQ(parameter.Maximum(), want.maximum);
      EXPECT_EQ(parameter.Step(), want.step);
      EXPECT_EQ(parameter.SecondaryMinimum(), want.minimum);
      EXPECT_EQ(parameter.SecondaryMaximum(), want.maximum);
    }
    std::vector<std::string> labels;
    for (const std::u16string& label : parameter.Labels()) labels.push_back(Narrow(label));
    // Non-choice parameters are expected to declare no count and no labels.
    EXPECT_EQ(parameter.ChoiceCount(), int32_t(want.choices.size()));
    EXPECT_EQ(labels, want.choices);
  }
}

// Each instance is named after its module, so a failure names the module that caused it.
INSTANTIATE_TEST_SUITE_P(Modules, DeclaredParametersTest, ::testing::ValuesIn(kModules),
                         [](const auto& info) { return std::string(info.param.module); });

}  // namespace
}  // namespace lumov::test
