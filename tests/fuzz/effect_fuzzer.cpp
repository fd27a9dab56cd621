// One frame of one effect through the host objects: random image geometry, random parameter
// values (outside the declared ranges too), random clip timing and position, and host
// operations that fail at random. Every host object must end with the references it started
// with.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "effect_instance.h"
#include "forwarding_image.h"
#include "frame_source.h"
#include "image.h"
#include "parameter_set.h"
#include "plugin_module.h"

namespace lumov::fuzz {
namespace {

// The effect under test is picked from these by the input, and each one's module is loaded once
// per process by Modules.
constexpr const char* kModuleNames[] = {"LumovMirror", "LumovMultiple", "LumovHotspot",
                                        "LumovHotspotMove", "LumovReverse"};
// The result each Failing override returns in place of calling on to the host object it extends.
constexpr int32_t kHostFailure = 0x8123;

// Which host operations fail.
enum Failure : uint32_t {
  kFailGetParameter = 1u << 0,
  kFailClipTiming = 1u << 1,
  kFailPrepareOutput = 1u << 2,
  kFailCreateImage = 1u << 3,
  kFailGetFormat = 1u << 4,
  kFailCopyTo = 1u << 5,
  kFailResample = 1u << 6,
  kFailClear = 1u << 7,
  kFailReadFrame = 1u << 8,
};

class FailingParameterSet : public host::ParameterSet {
 public:
  // Holds a reference to the local `failures` of LLVMFuzzerTestOneInput, so the mask assigned
  // there after setup reaches this object although it was made earlier; the object must not be
  // used once that function returns.
  explicit FailingParameterSet(const uint32_t& failures) : failures(failures) {}
  int32_t LUMOV_CALL GetParameter(int32_t index, const GUID* iid, IParameter** parameter) override {
    if (failures & kFailGetParameter) return kHostFailure;
    return ParameterSet::GetParameter(index, iid, parameter);
  }
  int32_t LUMOV_CALL GetClipTiming(ClipTiming* timing) override {
    if (failures & kFailClipTiming) return kHostFailure;
    return ParameterSet::GetClipTiming(timing);
  }

 private:
  const uint32_t& failures;
};

// Fails the making of output and scratch images while keeping the host factory's behaviour
// otherwise.
class FailingImageFactory : public host::ImageFactory {
 public:
  explicit FailingImageFactory(const uint32_t& failures) : failures(failures) {}
  int32_t LUMOV_CALL PrepareOutput(const GUID* iid, IImageHolder* output, IImageFormat* format,
                                   int32_t a, int32_t b) override {
    if (failures & kFailPrepareOutput) return kHostFailure;
    return ImageFactory::PrepareOutput(iid, output, format, a, b);
  }
  int32_t LUMOV_CALL CreateImageBufferInstance(const GUID* iid, IImageBuffer** image, int32_t v1,
                                               int32_t v2, IImageFormat* format, int32_t v3,
                                               int32_t v4) override {
    if (failures & kFailCreateImage) return kHostFailure;
    return ImageFactory::CreateImageBufferInstance(iid, image, v1, v2, format, v3, v4);
  }

 private:
  const uint32_t& failures;
};

// Wraps the input image, not replaces it, so that the pixels and geometry stay those of the host
// image and only GetFormat, CopyTo, Resample and Clear can fail.
class FailingImage : public test::ForwardingImage {
 public:
  FailingImage(ComRef<host::Image> image, const uint32_t& failures)
      : ForwardingImage(std::move(image)), failures(failures) {}
  int32_t LUMOV_CALL GetFormat(const GUID* iid, IImageFormat** format) override {
    if (failures & kFailGetFormat) return kHostFailure;
    return ForwardingImage::GetFormat(iid, format);
  }
  int32_t LUMOV_CALL CopyTo(IImageBuffer* target, int32_t mode) override {
    if (failures & kFailCopyTo) return kHostFailure;
    return ForwardingImage::CopyTo(target, mode);
  }
  int32_t LUMOV_CALL Resample(double sx, double sy, int32_t a, int32_t b) override {
    if (failures & kFailResample) return kHostFailure;
    return ForwardingImage::Resample(sx, sy, a, b);
  }
  int32_t LUMOV_CALL Clear() override {
    if (failures & kFailClear) return kHostFailure;
    return ForwardingImage::Clear();
  }

 private:
  const uint32_t& failures;
};

// The frames of the clip, read through the shared position, with ReadFrame failing on demand.
class FailingFrameSource : public host::ClipFrameSource {
 public:
  FailingFrameSource(Clip frames, IFramePosition& position, const uint32_t& failures)
      : ClipFrameSource(std::move(frames), position), failures(failures) {}
  int32_t LUMOV_CALL ReadFrame(int32_t offset, int32_t* v1, IImageFormat* format, int32_t* v2,
                               int32_t* v3, int32_t* v4) override {
    if (failures & kFailReadFrame) return kHostFailure;
    return ClipFrameSource::ReadFrame(offset, v1, format, v2, v3, v4);
  }

 private:
  const uint32_t& failures;
};

// Hands out the raw pointer without taking a reference; the caller's `input` keeps the image alive
// for the whole run, and the pointer is null when the input image could not be made.
class Holder : public host::HostObject<IImageHolder> {
 public:
  explicit Holder(IImageBuffer* image) : image(image) {}
  IImageBuffer* LUMOV_CALL GetImage() override { return image; }

 private:
  IImageBuffer* image;
};

// Loaded on first use and kept for every later input; a module that fails to load aborts the run
// at once with the loader's message.
const std::vector<std::unique_ptr<host::PluginModule>>& Modules() {
  static const auto modules = [] {
    std::vector<std::unique_ptr<host::PluginModule>> loaded;
    for (const char* name : kModuleNames) {
      std::string error;
      loaded.push_back(
          host::PluginModule::Load(std::string(LUMOV_PLUGIN_DIR) + "/" + name + ".fex", &error));
      if (!loaded.back()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::abort();
      }
    }
    return loaded;
  }();
  return modules;
}

// The ranges reach zero width and height, bit depths that are not whole bytes, and one value on
// either side of 0..1 for colour space and field settings, so that Image::Create may refuse the
// shape.
host::ImageShape RandomShape(FuzzedDataProvider& data) {
  host::ImageShape shape;
  shape.width = data.ConsumeIntegralInRange<uint32_t>(0, 48);
  shape.height = data.ConsumeIntegralInRange<uint32_t>(0, 48);
  shape.bitDepth = data.ConsumeIntegralInRange<uint32_t>(8, 64);
  shape.bottomUp = data.ConsumeBool();
  shape.rowPadding = data.ConsumeIntegralInRange<uint32_t>(0, 9);
  shape.negativeStride = data.ConsumeBool();
  shape.colorSpace = data.ConsumeIntegralInRange<int32_t>(-1, 2);
  shape.fieldMode = data.ConsumeIntegralInRange<int32_t>(-1, 2);
  shape.fieldDominance = data.ConsumeIntegralInRange<int32_t>(-1, 2);
  return shape;
}

// Returns an empty reference when Create refuses the shape. Only the RowBytes of each row are
// written, never the padding: seed 5, row 2, byte 3 gives 5 + 3 * 31 + 2 * 17 = 132.
ComRef<host::Image> RandomImage(FuzzedDataProvider& data, const host::ImageShape& shape) {
  auto image = host::Image::Create(shape);
  if (!image) return {};
  const uint8_t seed = data.ConsumeIntegral<uint8_t>();
  for (uint32_t y = 0; y < shape.height; ++y) {
    uint8_t* row = image->Row(y);
    for (size_t i = 0; i < shape.RowBytes(); ++i) row[i] = uint8_t(seed + i * 31 + y * 17);
  }
  return image;
}

// One of four kinds per parameter: its default, any double, any 32-bit integer, or a value up to 2
// beyond either end of its declared range.
double RandomValue(FuzzedDataProvider& data, const host::Parameter& parameter) {
  switch (data.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return parameter.DefaultValue();
    case 1:
      return data.ConsumeFloatingPoint<double>();
    case 2:
      return double(data.ConsumeIntegral<int32_t>());
    default:
      return data.ConsumeFloatingPointInRange<double>(parameter.Minimum() - 2,
                                                      parameter.Maximum() + 2);
  }
}

// Aborts rather than returning, so that the fuzzer records the input as a crash.
void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "reference count: %s\n", what);
  std::abort();
}

}  // namespace
}  // namespace lumov::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  using namespace lumov;
  using namespace lumov::fuzz;
  FuzzedDataProvider data(bytes, size);
  const host::PluginModule& module =
      *Modules()[data.ConsumeIntegralInRange<size_t>(0, std::size(kModuleNames) - 1)];
  const auto registration = module.Register();
  if (!registration || !registration->classId) std::abort();

  // Zero while the objects are made and the effect is set up, so that setup itself always
  // succeeds; the input's failure mask is assigned only just before the render calls.
  uint32_t failures = 0;
  // Each host object starts with the one reference its local holds; the checks at the end require
  // it to be back at exactly that.
  auto parameters = host::New<FailingParameterSet>(failures);
  auto parameterFactory = host::New<host::ParameterFactory>();
  auto images = host::New<FailingImageFactory>(failures);
  auto position = host::New<host::FramePosition>(data.ConsumeIntegral<int32_t>());
  auto output = host::New<host::ImageHolder>();

  // The Release below must return 0, so after this AddRef the fuzzer must hold the only reference
  // to the effect.
  IRenderEffect* effect = module.CreateEffect()(&*registration->classId);
  if (effect == nullptr) std::abort();
  effect->AddRef();
  effect->Initialize();
  effect->AllocateParameterSet(parameters.get(), parameterFactory.get());
  for (const auto& parameter : parameters->Parameters())
    parameter->SetValue(RandomValue(data, *parameter));
  // Three arbitrary 64-bit values, with no order or sign enforced between them.
  parameters->SetClipTiming({data.ConsumeIntegral<int64_t>(), data.ConsumeIntegral<int64_t>(),
                             data.ConsumeIntegral<int64_t>()});

  const host::ImageShape shape = RandomShape(data);
  ComRef<host::Image> inputImage = RandomImage(data, shape);
  ComRef<FailingImage> input;
  // With no input image, `input` stays empty and the holder gives the effect a null image.
  if (inputImage) input = host::New<FailingImage>(inputImage, failures);
  auto inputHolder = host::New<Holder>(input.get());
  IImageHolder* holders[] = {inputHolder.get()};
  InputList inputs{0, holders};

  // A clip of a few frames, some of another shape, for an effect that reads other frames.
  host::ClipFrameSource::Clip clip;
  // Up to four frames; each is either the input's shape or a fresh random one, and a frame whose
  // shape is refused is left out, so the clip may be empty.
  const int frames = data.ConsumeIntegralInRange<int>(0, 4);
  for (int i = 0; i < frames; ++i) {
    auto frame = RandomImage(data, data.ConsumeBool() ? shape : RandomShape(data));
    if (frame) clip.push_back(frame);
  }
  auto source = host::New<FailingFrameSource>(clip, *position, failures);
  source->ProvideFramesTo(*images);
  ComRef<IFrameAccess> access;
  // Only an effect that answers IFrameAccess is given the clip.
  if (effect->QueryInterface(&IFrameAccess::kIid, access.PutVoid()) == 0) {
    int32_t a = 0, b = 0;
    access->AttachFrameSource(&a, &b, source.get());
  }

  // From here on any host call whose bit is set fails.
  failures = data.ConsumeIntegral<uint32_t>();
  const int32_t begun =
      effect->ProcessBegin(output.get(), &inputs, parameters.get(), position.get(), images.get());
  // Process runs after a successful ProcessBegin and, at the input's choice, after a failed one as
  // well; ProcessEnd runs in every case.
  if (begun == 0 || data.ConsumeBool())
    effect->Process(output.get(), &inputs, parameters.get(), position.get(), images.get());
  effect->ProcessEnd(output.get(), &inputs, parameters.get(), position.get(), images.get());
  // Dropped before the effect is released; otherwise this reference would keep the effect's count
  // above zero and the check below would fail.
  access = {};
  Check(effect->Release() == 0, "effect");

  // A reference the effect took and never gave back, or one it gave back twice, shows here as a
  // count other than one.
  Check(parameters->GetRefCount() == 1, "parameter set");
  for (const auto& parameter : parameters->Parameters())
    Check(parameter->GetRefCount() == 1, "parameter");
  Check(parameterFactory->GetRefCount() == 1, "parameter factory");
  Check(images->GetRefCount() == 1, "image factory");
  Check(position->GetRefCount() == 1, "position");
  Check(output->GetRefCount() == 1, "output holder");
  Check(inputHolder->GetRefCount() == 1, "input holder");
  // Skipped when the input image could not be made.
  Check(!input || input->GetRefCount() == 1, "input image");
  Check(source->GetRefCount() == 1, "frame source");
  return 0;
}
