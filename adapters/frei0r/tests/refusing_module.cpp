// A module for the filters' tests only, installed under a real module's file name: its effect
// copies frames through, but refuses frames 4096 pixels wide or wider (a size it cannot take) and
// frames whose first byte is 255 (a frame it cannot render).
#include "effect_object.h"

namespace lumov {

extern constinit const ModuleDefinition kModule{
    .moduleName = "LumovRefusing",
    .displayName = "Refusing (test)",
    .displayNameForHost = u"Refusing (test)",
    .classId = "{5C0B7E52-93A1-4F6D-8E2B-1A7C3D9F0E64}"_guid,
    .inputs = kInputsWithoutSecond,
    .effectClassName = "Refusing",
    .imageDataClassName = "Refusing",
    .createLogsClassName = true,
};

namespace {

constexpr uint32_t kTooWide = 4096;
constexpr uint8_t kRefusedFirstByte = 255;
constexpr int32_t kRefusal = 0x5A5A;

class Refusing final : public EffectObject<> {
 public:
  int32_t LUMOV_CALL ProcessBegin(IImageHolder* output, InputList* inputs, IParameterSet* context,
                                  IFramePosition*, IImageFactory* factory) override {
    FrameStart start;
    const int32_t result = BeginFrame(output, inputs, context, factory, start);
    if (result != kResultOk) return result;
    if (start.source->GetWidth() >= kTooWide) return kRefusal;
    return *start.source->GetPixels() == kRefusedFirstByte ? kRefusal : kResultOk;
  }

  int32_t LUMOV_CALL Process(IImageHolder* output, InputList* inputs, IParameterSet*,
                             IFramePosition*, IImageFactory*) override {
    IImageBuffer* source = InputImage(inputs);
    IImageBuffer* target = OutputImage(output);
    if (source != nullptr && target != nullptr) source->CopyTo(target, kCopyMode);
    return kResultOk;
  }
};

}  // namespace

IRenderEffect* CreateModuleEffect() {
  return new (std::nothrow) Refusing;
}

}  // namespace lumov
