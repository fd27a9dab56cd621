// A frei0r filter around one effect module: the adapter is a host of the module like lumov, built
// once per effect. FFmpeg, MLT and GStreamer load it as a frei0r plug-in; it loads the module once,
// learns the effect's parameters from a probe object, and for every frei0r instance drives an
// effect object of its own with host/'s EffectInstance, all sharing the loaded module.
//
// The build names the module and the effect (LUMOV_FREI0R_NAME, LUMOV_FREI0R_MODULE,
// LUMOV_FREI0R_EXPLANATION) and says which parameters of the adapter's own the effect needs:
// LUMOV_FREI0R_FIELD_ORDER (frei0r frames carry no fields) and LUMOV_FREI0R_CLIP_TIMING (the clip
// length and the frame number, which frei0r does not give).
#include <dlfcn.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "com_ref.h"
#include "effect_instance.h"
#include "hosted_effect.h"
#include "image.h"
#include "parameter_set.h"
#include "plugin_module.h"
#include "registration.h"

// The header declares the plug-in's functions without C linkage.
extern "C" {
#include <frei0r.h>
}

#define LUMOV_FREI0R_EXPORT extern "C" __attribute__((visibility("default")))

namespace lumov::frei0r {
namespace {

constexpr char kName[] = LUMOV_FREI0R_NAME;
constexpr char kModuleFile[] = LUMOV_FREI0R_MODULE;
constexpr char kAuthor[] = "Lumo";
constexpr uint32_t kBitDepth = 32;

// The fourth byte of a BGRA pixel, alpha to the hosts and padding to the effects.
constexpr uint32_t kFourthByte = std::endian::native == std::endian::little ? 0xFF000000u : 0xFFu;

// The adapter's own parameters and their ranges.
enum class Source { Declared, FieldOrder, ClipLength, FrameRate, Milliseconds };
constexpr double kMaxClipFrames = 1000000.0;
constexpr double kDefaultClipFrames = 250.0;
constexpr double kMaxFrameRate = 1000.0;
constexpr double kDefaultFrameRate = 25.0;
enum FieldOrder { kProgressive = 0, kTopFieldFirst = 1, kBottomFieldFirst = 2 };

// One frei0r parameter: a declared parameter of the effect, or one of the adapter's own.
struct Param {
  Source source = Source::Declared;
  int32_t index = 0;  // the declared parameter's index
  ParameterKind kind = ParameterKind::Real;
  double minimum = 0.0;
  double maximum = 0.0;
  int32_t choices = 0;
  double defaultValue = 0.0;
  std::string name;
  std::string explanation;
};

// What the hosts ask before and between instances; made at the first successful load and kept
// while the adapter is loaded, so that the texts handed out stay valid.
struct Description {
  std::string name = kName;
  std::string explanation = "the module " + std::string(kModuleFile) + " is not loaded";
  int major = 1;
  int minor = 0;
  std::vector<Param> params;
};

// The loaded module and its registration, shared by every instance. Its effect objects share the
// module's instance counter and log, which the module keeps without locks: every call into it is
// made under `calls`.
struct Plugin {
  std::shared_ptr<const host::PluginModule> module;
  host::EffectRegistration registration;
  std::string effectName;
  std::mutex& calls = host::ModuleLock(kModuleFile);

  // A new effect object of the module, made under `calls`.
  std::unique_ptr<host::EffectInstance> NewEffect(std::string* error) {
    std::lock_guard lock(calls);
    return host::EffectInstance::Create(module, registration, error);
  }
};

std::mutex state;  // guards the five below
// Written once, at the first load: instances read it without the lock.
Description description;
bool described = false;
std::shared_ptr<Plugin> loaded;
int initCount = 0;
bool loadReported = false;

void Report(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", kName, text.c_str());
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

double Clamp01(double unit) {
  return std::clamp(unit, 0.0, 1.0);
}

// The value in the parameter's own terms of a frei0r value in [0, 1].
double FromUnit(const Param& param, double unit) {
  unit = Clamp01(unit);
  switch (param.kind) {
    case ParameterKind::OnOff:
      return unit >= 0.5 ? 1.0 : 0.0;
    case ParameterKind::Choice:
      return std::round(unit * double(std::max(param.choices - 1, 0)));
    case ParameterKind::Integer:
      return std::round(param.minimum + unit * (param.maximum - param.minimum));
    case ParameterKind::Real:
      break;
  }
  return param.minimum + unit * (param.maximum - param.minimum);
}

double ToUnit(const Param& param, double value) {
  switch (param.kind) {
    case ParameterKind::OnOff:
      return value != 0.0 ? 1.0 : 0.0;
    case ParameterKind::Choice:
      return param.choices > 1 ? Clamp01(value / double(param.choices - 1)) : 0.0;
    case ParameterKind::Integer:
    case ParameterKind::Real:
      break;
  }
  return param.maximum > param.minimum
             ? Clamp01((value - param.minimum) / (param.maximum - param.minimum))
             : 0.0;
}

std::string ChoiceExplanation(const std::vector<std::string>& labels) {
  std::string text;
  for (size_t i = 0; i < labels.size(); ++i) {
    const double unit = labels.size() > 1 ? double(i) / double(labels.size() - 1) : 0.0;
    text += (i == 0 ? "" : ", ") + Number(unit) + " " + labels[i];
  }
  return text;
}

std::string RangeExplanation(const Param& param, const char* unit) {
  return "0 is " + Number(param.minimum) + unit + ", 1 is " + Number(param.maximum) + unit;
}

Param DeclaredParam(const host::Parameter& declared) {
  Param param;
  param.index = declared.Index();
  param.kind = declared.Kind();
  param.minimum = declared.Minimum();
  param.maximum = declared.Maximum();
  param.choices = declared.ChoiceCount();
  param.defaultValue = declared.DefaultValue();
  param.name = host::ToUtf8(declared.Name());
  switch (param.kind) {
    case ParameterKind::OnOff:
      param.explanation = "off or on";
      break;
    case ParameterKind::Choice: {
      std::vector<std::string> labels;
      for (const auto& label : declared.Labels()) labels.push_back(host::ToUtf8(label));
      param.explanation = ChoiceExplanation(labels);
      break;
    }
    case ParameterKind::Integer:
      param.explanation = RangeExplanation(param, "") + ", in whole steps";
      break;
    case ParameterKind::Real:
      param.explanation = RangeExplanation(param, "");
      break;
  }
  return param;
}

void AddOwnParams(std::vector<Param>& params) {
  if (LUMOV_FREI0R_FIELD_ORDER) {
    Param fields{Source::FieldOrder, 0, ParameterKind::Choice, 0.0, 2.0, 3, kProgressive,
                 "Field order",      ""};
    fields.explanation =
        ChoiceExplanation({"progressive", "top field first", "bottom field first"});
    params.push_back(fields);
  }
  if (LUMOV_FREI0R_CLIP_TIMING) {
    Param length{
        Source::ClipLength, 0, ParameterKind::Integer, 0.0, kMaxClipFrames, 0, kDefaultClipFrames,
        "Clip length",      ""};
    length.explanation = "the clip's number of frames: " + RangeExplanation(length, " frames");
    params.push_back(length);
    Param rate{Source::FrameRate, 0, ParameterKind::Real, 0.0, kMaxFrameRate, 0, kDefaultFrameRate,
               "Frame rate",      ""};
    rate.explanation = "frames per second: " + RangeExplanation(rate, "");
    params.push_back(rate);
    params.push_back(Param{Source::Milliseconds, 0, ParameterKind::OnOff, 0.0, 1.0, 0, 0.0,
                           "Time in milliseconds",
                           "found from the host when not set (milliseconds in FFmpeg, seconds in "
                           "MLT and GStreamer); on: the host counts milliseconds, off: seconds"});
  }
}

// The registered effect's name, version and parameters, from a probe object of its own.
bool Describe(Plugin& plugin, std::string* error) {
  const std::unique_ptr<host::EffectInstance> probe = plugin.NewEffect(error);
  if (!probe) return false;
  Description described;
  described.name = plugin.effectName;
  described.explanation = LUMOV_FREI0R_EXPLANATION;
  std::sscanf(host::ToUtf8(plugin.registration.version).c_str(), "%d.%d", &described.major,
              &described.minor);
  for (const auto& declared : probe->Parameters().Parameters())
    described.params.push_back(DeclaredParam(*declared));
  AddOwnParams(described.params);
  description = std::move(described);
  return true;
}

// LUMOV_PLUGIN_PATH when set; otherwise beside the adapter, the build's plug-in folder, and the
// install's plug-in folder.
std::shared_ptr<Plugin> Load(std::string* error) {
  const std::string path = host::FindModuleFile(
      kModuleFile,
      host::ModuleFolders(reinterpret_cast<const void*>(&Report), LUMOV_FREI0R_RELATIVE_PLUGIN_DIR),
      error);
  if (path.empty()) return nullptr;
  auto plugin = std::make_shared<Plugin>();
  std::string problem;
  plugin->module = host::PluginModule::Load(path, &problem);
  if (!plugin->module) {
    *error = "cannot load the module " + path + ": " + problem;
    return nullptr;
  }
  auto registration = plugin->module->Register(&problem);
  if (!registration || !registration->classId) {
    *error = registration ? path + ": the module registered no class id" : problem;
    return nullptr;
  }
  plugin->registration = std::move(*registration);
  plugin->effectName = host::ToUtf8(plugin->registration.name);
  if (!described) {
    if (!Describe(*plugin, error)) return nullptr;
    described = true;
  }
  return plugin;
}

// frei0r hands filters the time in seconds, but FFmpeg's frei0r filter hands them milliseconds.
// The call comes from FFmpeg's filter when the shared object it returns to is libavfilter, the
// library that defines avfilter_version (whatever its file is called). Other libraries loaded
// beside it (MLT's FFmpeg module links it) do not count: only the caller's own object does.
bool CalledFromLibavfilter(const void* returnAddress) {
  Dl_info caller{};
  if (::dladdr(returnAddress, &caller) == 0 || caller.dli_fname == nullptr) return false;
  void* object = ::dlopen(caller.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (object == nullptr) return false;
  Dl_info definer{};
  const void* version = ::dlsym(object, "avfilter_version");
  const bool libavfilter = version != nullptr && ::dladdr(version, &definer) != 0 &&
                           definer.dli_fbase == caller.dli_fbase;
  ::dlclose(object);
  return libavfilter;
}

class Instance {
 public:
  static std::unique_ptr<Instance> Create(std::shared_ptr<Plugin> plugin, unsigned width,
                                          unsigned height, std::string* error);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  void Set(int index, double unit);
  double Get(int index) const;
  // `caller` is the address the host's call returns to.
  void Update(double time, const uint32_t* in, uint32_t* out, const void* caller);

 private:
  Instance(std::shared_ptr<Plugin> plugin, const host::ImageShape& shape);
  int32_t Render();
  // Whether the image has the host's frame size, which an effect may have resampled it from.
  bool FrameSized(const host::Image& image) const;
  bool PrepareSource();
  int32_t FrameAt(double time, const void* caller);
  void SetFields();

  // Declared first so that it goes last: effects are released under its lock.
  std::shared_ptr<Plugin> plugin;
  host::ImageShape shape;
  size_t pixels;
  std::vector<double> own;   // values of the adapter's own parameters, by frei0r index
  bool timeUnitSet = false;  // the host set "Time in milliseconds"
  std::optional<bool> callerCountsMilliseconds;
  // The effect may change its input: it gets a copy of the host's frame, in `copy`'s memory.
  ComRef<host::Image> copy;
  ComRef<host::Image> source;
  ComRef<host::Image> target;  // the host's output frame
  std::unique_ptr<host::EffectInstance> effect;
  // One thread at a time: MLT, when told to cut frames into slices, calls an instance from
  // several threads at once.
  std::mutex busy;
  bool refusalReported = false;
};

Instance::Instance(std::shared_ptr<Plugin> plugin, const host::ImageShape& shape)
    : plugin(std::move(plugin)),
      shape(shape),
      pixels(size_t(shape.width) * shape.height),
      own(description.params.size()) {
  for (size_t i = 0; i < description.params.size(); ++i)
    own[i] = description.params[i].defaultValue;
}

std::unique_ptr<Instance> Instance::Create(std::shared_ptr<Plugin> plugin, unsigned width,
                                           unsigned height, std::string* error) {
  host::ImageShape shape;
  shape.width = width;
  shape.height = height;
  shape.bitDepth = kBitDepth;
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  std::unique_ptr<Instance> instance(new Instance(plugin, shape));
  instance->effect = plugin->NewEffect(error);
  if (!instance->effect) return nullptr;
  if (width == 0 || height == 0 || !instance->PrepareSource()) {
    *error = plugin->module->Path() + ": no room for frames of " + size;
    return nullptr;
  }
  // A blank frame first, so that an effect that cannot take frames of this size says so now.
  instance->target = host::Image::Create(shape);
  if (!instance->target) {
    *error = plugin->module->Path() + ": no room for frames of " + size;
    return nullptr;
  }
  instance->effect->Output().Set(instance->target);
  if (const int32_t code = instance->Render(); code != kResultOk) {
    char text[48];
    std::snprintf(text, sizeof text, " (code %d)", code);
    *error =
        plugin->module->Path() + ": " + plugin->effectName + " refuses frames of " + size + text;
    return nullptr;
  }
  instance->target.Reset();
  instance->effect->Output().Set({});
  return instance;
}

Instance::~Instance() {
  if (!effect) return;
  std::lock_guard lock(plugin->calls);
  effect.reset();
}

void Instance::Set(int index, double unit) {
  if (index < 0 || size_t(index) >= description.params.size() || std::isnan(unit)) return;
  std::lock_guard lock(busy);
  const Param& param = description.params[size_t(index)];
  const double value = FromUnit(param, unit);
  if (param.source != Source::Declared) {
    own[size_t(index)] = value;
    if (param.source == Source::Milliseconds) timeUnitSet = true;
    return;
  }
  if (host::Parameter* declared = effect->Parameters().Find(param.index)) declared->SetValue(value);
}

double Instance::Get(int index) const {
  if (index < 0 || size_t(index) >= description.params.size()) return 0.0;
  const Param& param = description.params[size_t(index)];
  if (param.source != Source::Declared) return ToUnit(param, own[size_t(index)]);
  const host::Parameter* declared = effect->Parameters().Find(param.index);
  return declared != nullptr ? ToUnit(param, declared->Value()) : 0.0;
}

double OwnValue(const std::vector<double>& own, Source source, double fallback) {
  for (size_t i = 0; i < description.params.size(); ++i) {
    if (description.params[i].source == source) return own[i];
  }
  return fallback;
}

bool Instance::FrameSized(const host::Image& image) const {
  return image.Width() == shape.width && image.Height() == shape.height;
}

// Effects may resample their input (Multiple shrinks it in place, in the copy's memory): the next
// frame's input is an image of the frame's size over the copy's memory again.
bool Instance::PrepareSource() {
  if (!copy) copy = host::Image::Create(shape);
  if (!copy) return false;
  if (source && FrameSized(*source)) return true;
  source = host::Image::Wrap(shape, copy->Row(0));
  effect->Input().Set(source);
  return bool(source);
}

void Instance::SetFields() {
  const auto order = int32_t(OwnValue(own, Source::FieldOrder, kProgressive));
  shape.fieldMode = order == kProgressive ? kFieldModeProgressive : kFieldModeInterlaced;
  shape.fieldDominance = order == kBottomFieldFirst ? kLowerFieldFirst : kUpperFieldFirst;
  source->SetFieldMode(shape.fieldMode, shape.fieldDominance);
  if (target) target->SetFieldMode(shape.fieldMode, shape.fieldDominance);
}

// The frame number at the host's time, in seconds or, as the host says or its call shows,
// milliseconds.
int32_t Instance::FrameAt(double time, const void* caller) {
  const double rate = OwnValue(own, Source::FrameRate, 0.0);
  bool milliseconds = OwnValue(own, Source::Milliseconds, 0.0) != 0.0;
  if (LUMOV_FREI0R_CLIP_TIMING && !timeUnitSet) {
    if (!callerCountsMilliseconds) callerCountsMilliseconds = CalledFromLibavfilter(caller);
    milliseconds = *callerCountsMilliseconds;
  }
  const double seconds = milliseconds ? time / 1000.0 : time;
  const double frame = std::round(seconds * rate);
  if (!(frame > 0.0)) return 0;
  return frame < 2147483647.0 ? int32_t(frame) : 2147483647;
}

// The clip's timing as a rate's numerator and denominator, so that the effect computes the same
// frame count from it as from a video's own rate: 25/1, 30000/1001.
ClipTiming TimingFor(double frames, double rate) {
  constexpr int64_t kNtsc = 1001;
  const double ntsc = rate * double(kNtsc);
  if (std::round(rate) != rate && std::abs(ntsc - std::round(ntsc)) < 0.5 &&
      std::abs(std::round(ntsc) / double(kNtsc) - rate) < 1e-3)
    return host::ClipTimingFor(int64_t(frames), int64_t(std::round(ntsc)), kNtsc);
  constexpr int64_t kMilli = 1000;
  const auto numerator = int64_t(std::round(rate * double(kMilli)));
  return host::ClipTimingFor(int64_t(frames), std::max<int64_t>(numerator, 1), kMilli);
}

int32_t Instance::Render() {
  return host::RenderFrame(*effect, plugin->calls);
}

// The passes over whole frames work in blocks of pixels that the compiler turns into vector
// operations even where it vectorizes no loop of unknown length (-O2).
constexpr size_t kBlock = 8;

// Copies the host's frame for the effect, whose pictures have 0 in the fourth byte; the fourth
// byte of every pixel when all are the same (opaque frames: FFmpeg's, MLT's), else none.
std::optional<uint32_t> CopyWithoutFourthByte(const uint32_t* __restrict in,
                                              uint32_t* __restrict to, size_t pixels) {
  if (pixels == 0) return std::nullopt;
  const uint32_t first = in[0];
  uint32_t differing[kBlock] = {};
  size_t i = 0;
  for (; i + kBlock <= pixels; i += kBlock) {
    for (size_t j = 0; j < kBlock; ++j) {
      const uint32_t pixel = in[i + j];
      differing[j] |= pixel ^ first;
      to[i + j] = pixel & ~kFourthByte;
    }
  }
  for (; i < pixels; ++i) {
    differing[0] |= in[i] ^ first;
    to[i] = in[i] & ~kFourthByte;
  }
  uint32_t any = 0;
  for (const uint32_t bits : differing) any |= bits;
  if ((any & kFourthByte) != 0) return std::nullopt;
  return first & kFourthByte;
}

// Gives every pixel of the output the fourth byte of the host's frame: `same` when all had the
// same, which spares reading the host's frame again.
void RestoreFourthByte(const uint32_t* in, uint32_t* out, size_t pixels,
                       std::optional<uint32_t> same) {
  size_t i = 0;
  if (same) {
    const uint32_t fourth = *same;
    for (; i + kBlock <= pixels; i += kBlock) {
      for (size_t j = 0; j < kBlock; ++j) out[i + j] = (out[i + j] & ~kFourthByte) | fourth;
    }
    for (; i < pixels; ++i) out[i] = (out[i] & ~kFourthByte) | fourth;
    return;
  }
  for (; i + kBlock <= pixels; i += kBlock) {
    for (size_t j = 0; j < kBlock; ++j)
      out[i + j] = (out[i + j] & ~kFourthByte) | (in[i + j] & kFourthByte);
  }
  for (; i < pixels; ++i) out[i] = (out[i] & ~kFourthByte) | (in[i] & kFourthByte);
}

void Instance::Update(double time, const uint32_t* in, uint32_t* out, const void* caller) {
  if (in == nullptr || out == nullptr) return;
  std::lock_guard lock(busy);
  const size_t bytes = pixels * 4;
  if (!PrepareSource()) {
    std::memmove(out, in, bytes);
    return;
  }
  const std::optional<uint32_t> fourthByte =
      CopyWithoutFourthByte(in, reinterpret_cast<uint32_t*>(source->Row(0)), pixels);
  auto* frame = reinterpret_cast<uint8_t*>(out);
  if (!target || !FrameSized(*target) || !target->Rewrap(frame))
    target = host::Image::Wrap(shape, frame);
  if (target && effect->Output().Get() != target.get()) effect->Output().Set(target);
  SetFields();
  const int32_t current = FrameAt(time, caller);
  effect->Position().Set(current);
  effect->Parameters().SetClipTiming(
      TimingFor(OwnValue(own, Source::ClipLength, kDefaultClipFrames),
                OwnValue(own, Source::FrameRate, kDefaultFrameRate)));

  const int32_t code = target ? Render() : int32_t(host::kOutOfMemory);
  const host::Image* result = effect->Output().Get();
  if (code != kResultOk || result == nullptr || !FrameSized(*result) ||
      result->Shape().bitDepth != kBitDepth) {
    std::memmove(out, in, bytes);
    if (!refusalReported) {
      refusalReported = true;
      char text[96];
      std::snprintf(text, sizeof text, " refused frame %d (code %d); such frames pass unchanged",
                    current, code);
      Report(plugin->module->Path() + ": " + plugin->effectName + text);
    }
    return;
  }
  if (result != target.get()) {
    for (uint32_t y = 0; y < shape.height; ++y)
      std::memcpy(frame + size_t(y) * shape.width * 4, result->Row(y), size_t(shape.width) * 4);
  }
  RestoreFourthByte(in, out, pixels, fourthByte);
}

}  // namespace
}  // namespace lumov::frei0r

using namespace lumov::frei0r;

LUMOV_FREI0R_EXPORT int f0r_init() {
  try {
    std::lock_guard lock(state);
    if (!loaded) {
      std::string error;
      loaded = Load(&error);
      if (!loaded) {
        Report(error);
        loadReported = true;
        return 0;
      }
    }
    ++initCount;
    return 1;
  } catch (...) {
    Report("out of memory while loading " + std::string(kModuleFile));
    return 0;
  }
}

LUMOV_FREI0R_EXPORT void f0r_deinit() {
  std::lock_guard lock(state);
  if (initCount > 0 && --initCount == 0) loaded.reset();
}

LUMOV_FREI0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  if (info == nullptr) return;
  std::lock_guard lock(state);
  info->name = description.name.c_str();
  info->author = kAuthor;
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_BGRA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = description.major;
  info->minor_version = description.minor;
  info->num_params = int(description.params.size());
  info->explanation = description.explanation.c_str();
}

LUMOV_FREI0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int index) {
  if (info == nullptr) return;
  std::lock_guard lock(state);
  if (index < 0 || size_t(index) >= description.params.size()) {
    info->name = "";
    info->type = F0R_PARAM_DOUBLE;
    info->explanation = "";
    return;
  }
  const Param& param = description.params[size_t(index)];
  info->name = param.name.c_str();
  info->type = param.kind == lumov::ParameterKind::OnOff ? F0R_PARAM_BOOL : F0R_PARAM_DOUBLE;
  info->explanation = param.explanation.c_str();
}

LUMOV_FREI0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  try {
    std::shared_ptr<Plugin> plugin;
    {
      std::lock_guard lock(state);
      plugin = loaded;
      if (!plugin) {
        if (!loadReported) Report("the module " + std::string(kModuleFile) + " is not loaded");
        return nullptr;
      }
    }
    std::string error;
    auto instance = Instance::Create(std::move(plugin), width, height, &error);
    if (!instance) Report(error);
    return instance.release();
  } catch (...) {
    Report("out of memory for an instance of " + std::string(kModuleFile));
    return nullptr;
  }
}

LUMOV_FREI0R_EXPORT void f0r_destruct(f0r_instance_t instance) {
  delete static_cast<Instance*>(instance);
}

LUMOV_FREI0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param,
                                             int index) {
  if (instance == nullptr || param == nullptr) return;
  static_cast<Instance*>(instance)->Set(index, *static_cast<const double*>(param));
}

LUMOV_FREI0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param,
                                             int index) {
  if (instance == nullptr || param == nullptr) return;
  *static_cast<double*>(param) = static_cast<Instance*>(instance)->Get(index);
}

LUMOV_FREI0R_EXPORT void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe,
                                    uint32_t* outframe) {
  if (instance == nullptr) return;
  try {
    static_cast<Instance*>(instance)->Update(time, inframe, outframe, __builtin_return_address(0));
  } catch (...) {
    Report("out of memory while rendering a frame");
  }
}
