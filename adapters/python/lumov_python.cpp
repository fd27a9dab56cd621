// The Python module lumov: the effects' modules hosted for scripts that hold their frames as NumPy
// arrays, H x W x 4 (BGRA or BGR0, rendered at 32 bits) or H x W x 3 (BGR, at 24 bits).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "frame_source.h"
#include "hosted_effect.h"
#include "parameter_text.h"
#include "registration.h"

namespace py = pybind11;

namespace lumov::python {
namespace {

// An effect as scripts name it, paired with the module file loaded for it.
struct EffectModule {
  const char* name;
  const char* file;
};

// The effects this module offers, in the order lumov.effects() lists them. FindEffect matches
// these names case-insensitively, and each effect object shows its entry's name in messages and in
// its repr.
constexpr EffectModule kEffects[] = {
    {"Mirror", "LumovMirror.fex"},   {"Multiple", "LumovMultiple.fex"},
    {"Hotspot", "LumovHotspot.fex"}, {"HotspotMove", "LumovHotspotMove.fex"},
    {"Reverse", "LumovReverse.fex"},
};

// Channel counts of a frame array's last axis; the bit depth is the count times 8, so 3 gives 24
// bits and 4 gives 32.
constexpr int kBgr = 3;
constexpr int kBgra = 4;
// Frames per second of a clip made without a rate, such as clip=100.
constexpr int64_t kDefaultRate = 25;

// Finds the entry with strcasecmp, so "hotspot" finds "Hotspot". It collects the names it passes
// only for the error, e.g. "no effect "Blur" (the effects: Mirror, Multiple, Hotspot, HotspotMove,
// Reverse)". The reference points into the static table, so Effect::module may keep it for the
// object's whole life.
const EffectModule& FindEffect(const std::string& name) {
  std::string known;
  for (const EffectModule& effect : kEffects) {
    if (strcasecmp(effect.name, name.c_str()) == 0) return effect;
    known += (known.empty() ? "" : ", ") + std::string(effect.name);
  }
  throw py::value_error("no effect \"" + name + "\" (the effects: " + known + ")");
}

// Loads a fresh instance of the effect's module. host::ModuleFolders is given an address inside
// this compiled extension (FindEffect's) and LUMOV_PYTHON_RELATIVE_PLUGIN_DIR, and Load searches
// the folders it yields for the module file.
std::unique_ptr<host::HostedEffect> LoadEffect(const EffectModule& effect) {
  std::string error;
  auto hosted =
      host::HostedEffect::Load(effect.file,
                               host::ModuleFolders(reinterpret_cast<const void*>(&FindEffect),
                                                   LUMOV_PYTHON_RELATIVE_PLUGIN_DIR),
                               &error);
  // Load leaves its reason in `error`; the effect's name is put in front so a script sees which
  // effect failed.
  if (!hosted) throw std::runtime_error(effect.name + std::string(": ") + error);
  return hosted;
}

// The parameter's declared name in UTF-8, used in messages and as the source of its keyword via
// host::PropertyName.
std::string Label(const host::Parameter& parameter) {
  return host::ToUtf8(parameter.Name());
}

// A value as Python shows it: float, int, bool or the choice's label.
py::object ToPython(const host::Parameter& parameter, double value) {
  // Integer values are truncated by the int64_t cast, and an on/off value is True for anything but
  // 0.0.
  switch (parameter.Kind()) {
    case ParameterKind::Real:
      return py::float_(value);
    case ParameterKind::Integer:
      return py::int_(int64_t(value));
    case ParameterKind::OnOff:
      return py::bool_(value != 0.0);
    // A choice's value is an index into its labels; out of range it comes back as a plain int,
    // e.g. 5 for a choice with 3 labels.
    case ParameterKind::Choice: {
      const auto& labels = parameter.Labels();
      if (value >= 0 && size_t(value) < labels.size())
        return py::str(host::ToUtf8(labels[size_t(value)]));
      return py::int_(int64_t(value));
    }
  }
  // Reached only for a kind outside the cases above.
  return py::float_(value);
}

// Turns a borrowed handle into an owning object, so py::bool_, py::int_ and py::float_ can convert
// it without taking the caller's reference.
py::object Own(const py::handle& object) {
  return py::reinterpret_borrow<py::object>(object);
}

// A Python value in the parameter's units: a number, a bool, or text as the command line takes it.
double FromPython(const host::Parameter& parameter, const py::handle& value) {
  // Every Python value is turned into text and parsed by host::ParseValue, so scripts and the
  // command line accept and refuse the same values.
  std::string text;
  // NumPy's scalars count as Python's: they offer the same conversions.
  if (py::isinstance<py::bool_>(value) ||
      py::isinstance(value, py::module_::import("numpy").attr("bool_"))) {
    // Booleans come first so True always becomes "1". A numpy.bool_ reaching the float branch
    // would otherwise become "1.0" for a real parameter.
    text = py::bool_(Own(value)) ? "1" : "0";
  } else if (PyIndex_Check(value.ptr())) {
    text = py::str(py::int_(Own(value))).cast<std::string>();
  } else if (PyFloat_Check(value.ptr()) || py::hasattr(value, "__float__")) {
    const double number = py::float_(Own(value)).cast<double>();
    const bool whole = parameter.Kind() != ParameterKind::Real && std::isfinite(number) &&
                       number == std::trunc(number) && std::fabs(number) <= INT32_MAX;
    text = whole ? std::to_string(int64_t(number))
                 : py::repr(py::float_(Own(value))).cast<std::string>();
  } else if (py::isinstance<py::str>(value)) {
    text = value.cast<std::string>();
  } else {
    throw py::type_error("\"" + Label(parameter) + "\" takes " + host::DescribeAllowed(parameter) +
                         ", not a " +
                         py::str(value.get_type().attr("__name__")).cast<std::string>());
  }
  double parsed = 0.0;
  // The message quotes the script's own value through repr, not the text it became.
  if (!host::ParseValue(parameter, text, &parsed)) {
    throw py::value_error("\"" + Label(parameter) + "\" takes " + host::DescribeAllowed(parameter) +
                          ", not " + py::repr(value).cast<std::string>());
  }
  return parsed;
}

// The clip an effect works on: its length, frame rate and field order.
struct Clip {
  int64_t length = 0;  // 0: not known
  int64_t rateNumerator = kDefaultRate;
  int64_t rateDenominator = 1;
  // Whether the clip is interlaced and, if so, whether its bottom field comes first.
  host::Fields fields;

  // The inverse of MakeClip's `fields` text, shown by the Clip's fields property and its repr.
  std::string FieldName() const {
    if (!fields.interlaced) return "progressive";
    return fields.bottomFirst ? "bottom_first" : "top_first";
  }
};

// Checks the length against 1 to INT32_MAX. Effect positions are int32, and a length of 0 already
// means "not known".
Clip MakeClip(int64_t length, const py::object& rate, const std::string& fields) {
  if (length <= 0 || length > INT32_MAX)
    throw py::value_error("a clip has 1 to 2147483647 frames, not " + std::to_string(length));
  Clip clip;
  clip.length = length;
  // Any number Python's Fraction takes: 25, 29.97, "30000/1001", Fraction(30000, 1001).
  py::object fraction = py::module_::import("fractions").attr("Fraction")(rate);
  fraction = fraction.attr("limit_denominator")(1000000);
  clip.rateNumerator = fraction.attr("numerator").cast<int64_t>();
  clip.rateDenominator = fraction.attr("denominator").cast<int64_t>();
  // A Fraction's denominator is always positive, so the numerator carries the sign: 0 and negative
  // rates stop here.
  if (clip.rateNumerator <= 0)
    throw py::value_error("a frame rate is above 0, not " + py::repr(rate).cast<std::string>());
  if (fields == "top_first") {
    clip.fields = {true, false};
  } else if (fields == "bottom_first") {
    clip.fields = {true, true};
  } else if (fields != "progressive") {
    throw py::value_error("fields is \"progressive\", \"top_first\" or \"bottom_first\", not \"" +
                          fields + "\"");
  }
  return clip;
}

// The layout of a frame array: H x W x 3 or 4 bytes.
struct FrameLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  int channels = 0;
  uint32_t BitDepth() const { return uint32_t(channels) * 8; }
  std::string Text() const {
    return std::to_string(height) + " x " + std::to_string(width) + " x " +
           std::to_string(channels);
  }
};

// Renders a shape as Python's tuple repr does: a 1-D array of 5 gives "(5,)", a 2-D one "(480,
// 640)".
std::string ShapeText(const py::array& array) {
  std::string text = "(";
  for (py::ssize_t i = 0; i < array.ndim(); ++i)
    text += (i ? ", " : "") + std::to_string(array.shape(i));
  return text + (array.ndim() == 1 ? ",)" : ")");
}

// Checks that `object` is a frame array; `what` names it in messages.
py::array CheckFrame(const py::handle& object, const std::string& what) {
  if (!py::isinstance<py::array>(object)) {
    throw py::type_error(what + " must be a NumPy array, not " +
                         py::str(object.get_type().attr("__name__")).cast<std::string>());
  }
  auto array = py::reinterpret_borrow<py::array>(object);
  if (!array.dtype().is(py::dtype::of<uint8_t>())) {
    throw py::type_error(what + " must have dtype uint8, not " +
                         py::str(array.dtype()).cast<std::string>());
  }
  if (array.ndim() != 3) {
    throw py::value_error(what + " must be H x W x 3 (BGR) or H x W x 4 (BGRA), not of shape " +
                          ShapeText(array));
  }
  if (array.shape(2) != kBgr && array.shape(2) != kBgra) {
    throw py::value_error(what + " must have 3 channels (BGR) or 4 (BGRA), not " +
                          std::to_string(array.shape(2)));
  }
  // Empty sides are refused, and so are sides past INT32_MAX, so the uint32_t casts in LayoutOf
  // and the effect's int32 sizes hold.
  if (array.shape(0) < 1 || array.shape(1) < 1 || array.shape(0) > INT32_MAX ||
      array.shape(1) > INT32_MAX) {
    throw py::value_error(what + " of shape " + ShapeText(array) + " holds no picture");
  }
  return array;
}

// A frame's size for messages, e.g. "640x360 at 32 bits".
std::string SizeText(const FrameLayout& layout) {
  return std::to_string(layout.width) + "x" + std::to_string(layout.height) + " at " +
         std::to_string(layout.BitDepth()) + " bits";
}

// Expects an array that passed CheckFrame, so the casts cannot truncate.
FrameLayout LayoutOf(const py::array& array) {
  return {uint32_t(array.shape(1)), uint32_t(array.shape(0)), int(array.shape(2))};
}

// Whether the array's pixels lie side by side in each row, its bytes in order: rows may be
// padded or run backwards.
bool RowsPacked(const py::array& array) {
  return array.strides(2) == 1 && array.strides(1) == array.shape(2);
}

// Copies the frame into an image of the effect's depth; the fourth byte of 32-bit pixels is 0, as
// every host gives it.
void CopyIn(const uint8_t* pixels, ptrdiff_t stride, host::Image& image) {
  if (image.Shape().bitDepth == kBgra * 8) {
    host::CopyToEffect(pixels, stride, host::PixelOrder::Bgra, image);
    return;
  }
  for (uint32_t y = 0; y < image.Height(); ++y)
    std::memcpy(image.Row(y), pixels + ptrdiff_t(y) * stride, image.RowBytes());
}

// Copies the effect's picture out; the array's fourth bytes stay as they are.
void CopyOut(const host::Image& image, uint8_t* pixels, ptrdiff_t stride) {
  if (image.Shape().bitDepth == kBgra * 8) {
    host::CopyFromEffect(image, pixels, stride, host::PixelOrder::Bgra);
    return;
  }
  for (uint32_t y = 0; y < image.Height(); ++y)
    std::memcpy(pixels + ptrdiff_t(y) * stride, image.Row(y), image.RowBytes());
}

// Frames a script holds or makes, read by Reverse while it renders: a sequence indexed by frame
// number or a function of it. Read runs while the effect renders, without the interpreter's lock
// and under the module's: it lets go of the module's lock before it takes the interpreter's, as a
// function may render through another effect of the module.
class ScriptFrames final : public host::FrameStore {
 public:
  // The lock is the hosted effect's own; this object keeps only a reference, so the hosted effect
  // must outlive every Read.
  explicit ScriptFrames(std::mutex& moduleLock) : moduleLock(moduleLock) {}
  // Dropping the frames object and the kept exception, which may hold a Python error, touches
  // Python objects. The interpreter's lock is therefore taken first, on whichever thread releases
  // the last shared owner.
  ~ScriptFrames() override {
    py::gil_scoped_acquire gil;
    frames = py::object();
    error = nullptr;
  }

  // The frames read from now on; the interpreter's lock is held.
  void Set(py::object newFrames, int64_t newCount) {
    frames = std::move(newFrames);
    count = newCount;
  }

  // The count given to Set, 0 before any render.
  int64_t FrameCount() const override { return count; }
  // Each frame read must have the shape asked; Read refuses any other.
  host::ImageShape ShapeFor(int64_t, const host::ImageShape& asked) const override { return asked; }
  // Every failure is caught. The message goes back to the caller of Read, and the exception is
  // kept so RaiseError can later raise the script's own error type, such as an IndexError from a
  // list.
  bool Read(int64_t number, host::Image& image, std::string& message) override {
    host::ModuleUnlocked unlocked(moduleLock);
    py::gil_scoped_acquire gil;
    try {
      py::object frame =
          py::isinstance<py::function>(frames) ? frames(number) : frames[py::int_(number)];
      const std::string what = "frame " + std::to_string(number) + " of the clip";
      py::array array = CheckFrame(frame, what);
      const FrameLayout layout = LayoutOf(array);
      // Width, height and depth must all match the current frame, so a BGR frame in a BGRA clip is
      // refused.
      if (layout.width != image.Width() || layout.height != image.Height() ||
          layout.BitDepth() != image.Shape().bitDepth) {
        throw py::value_error(what + " is " + layout.Text() + ", not " +
                              std::to_string(image.Height()) + " x " +
                              std::to_string(image.Width()) + " x " +
                              std::to_string(image.Shape().bitDepth / 8) + " as the current frame");
      }
      // ensure with c_style copies only when needed, and its result is packed.
      if (!RowsPacked(array)) array = py::array::ensure(array, py::array::c_style);
      CopyIn(static_cast<const uint8_t*>(array.data()), array.strides(0), image);
      return true;
    } catch (const std::exception& failure) {
      message = failure.what();
      // Only the last failure is kept; a later one replaces an earlier one.
      error = std::current_exception();
    }
    return false;
  }

  // Raises what a read raised, once.
  void RaiseError() {
    if (!error) return;
    std::exception_ptr raised = std::exchange(error, nullptr);
    std::rethrow_exception(raised);
  }

 private:
  // The sequence or function given to Set, empty until the first render.
  py::object frames;
  int64_t count = 0;
  std::mutex& moduleLock;
  std::exception_ptr error;  // what a read raised, kept for the script
};

// One parameter as lumov.info shows it. minimum, maximum and step are filled only for real and
// integer kinds and read as None otherwise.
struct ParameterInfo {
  int index = 0;
  std::string label;
  std::string name;  // the keyword argument
  std::string kind;
  std::optional<double> minimum;
  std::optional<double> maximum;
  std::optional<double> step;
  py::object defaultValue;
  std::vector<std::string> choices;
  std::string allowed;
};

// An effect as lumov.info shows it; classId is empty when the registration has no class id.
struct EffectInfo {
  std::string name;
  std::string displayName;
  std::string category;
  std::string classId;
  std::string version;
  std::string file;
  std::vector<ParameterInfo> parameters;
};

// Reads the registration and parameters of an already loaded effect. The keyword comes from the
// label through host::PropertyName and the default goes through ToPython, so both read as the
// Effect constructor takes them.
EffectInfo Describe(const std::string& name, const host::HostedEffect& hosted) {
  const host::EffectRegistration& registration = hosted.Instance().Registration();
  EffectInfo info{name,
                  host::ToUtf8(registration.name),
                  host::ToUtf8(registration.category),
                  registration.classId ? host::FormatGuid(*registration.classId) : "",
                  host::ToUtf8(registration.version),
                  hosted.Path(),
                  {}};
  for (const auto& parameter : hosted.Instance().Parameters().Parameters()) {
    ParameterInfo item;
    item.index = parameter->Index();
    item.label = Label(*parameter);
    item.name = host::PropertyName(item.label);
    item.kind = host::KindName(parameter->Kind());
    if (parameter->Kind() == ParameterKind::Real || parameter->Kind() == ParameterKind::Integer) {
      item.minimum = parameter->Minimum();
      item.maximum = parameter->Maximum();
      item.step = parameter->Step();
    }
    item.defaultValue = ToPython(*parameter, parameter->DefaultValue());
    for (const std::u16string& choice : parameter->Labels())
      item.choices.push_back(host::ToUtf8(choice));
    item.allowed = host::DescribeAllowed(*parameter);
    info.parameters.push_back(std::move(item));
  }
  return info;
}

// What `lumov info` shows.
std::string InfoText(const EffectInfo& info) {
  std::string text = info.displayName + "\n  category  " + info.category + "\n  class     " +
                     info.classId + "\n  version   " + info.version + "\n  file      " + info.file +
                     "\n";
  if (info.parameters.empty()) return text + "no parameters\n";
  text += "parameters (keyword: label, kind, what it takes, default):\n";
  for (const ParameterInfo& parameter : info.parameters) {
    text += "  " + parameter.name + ": \"" + parameter.label + "\", " + parameter.kind + ", " +
            parameter.allowed;
    if (parameter.step) text += " in steps of " + host::FormatNumber(*parameter.step);
    text += ", default " + py::repr(parameter.defaultValue).cast<std::string>() + "\n";
  }
  return text;
}

// Marks an effect object in use for as long as it lives; a second thread is refused.
class InUse {
 public:
  InUse(std::atomic<bool>& busy, const std::string& name) : busy(busy) {
    if (busy.exchange(true)) {
      throw std::runtime_error("this " + name +
                               " effect is in use by another thread: make one effect object "
                               "for each thread");
    }
  }
  ~InUse() { busy = false; }
  InUse(const InUse&) = delete;
  InUse& operator=(const InUse&) = delete;

 private:
  std::atomic<bool>& busy;
};

// Lends the effect an output picture over memory of the caller's for one frame, if there is one,
// and gives it back the picture it had.
class OutputLent {
 public:
  OutputLent(host::ImageHolder& holder, ComRef<host::Image> lent)
      : holder(holder), lent(std::move(lent)) {
    if (!this->lent) return;
    if (host::Image* own = holder.Get()) kept = ComRef<host::Image>::Share(own);
    holder.Set(this->lent);
  }
  ~OutputLent() {
    // Runs on exceptions too, so the effect never keeps a picture over the caller's memory past
    // this frame.
    if (lent) holder.Set(std::move(kept));
  }
  OutputLent(const OutputLent&) = delete;
  OutputLent& operator=(const OutputLent&) = delete;

  // Whether the effect's result is the lent picture, already in the caller's memory.
  bool Written(const host::Image* result) const { return lent && result == lent.get(); }

 private:
  host::ImageHolder& holder;
  ComRef<host::Image> lent;
  ComRef<host::Image> kept;
};

// One hosted instance of an effect with its parameters' key frames, its clip and a reused input
// picture. Scripts set keys, and Render turns them into parameter values for each frame before
// running the effect.
class Effect {
 public:
  Effect(const std::string& name, const py::object& clip, const py::kwargs& parameters)
      : module(FindEffect(name)), hosted(LoadEffect(module)) {
    // One Setting per parameter, keyed by the keyword its label gives, with no keys, so each
    // starts at its default.
    for (const auto& parameter : hosted->Instance().Parameters().Parameters())
      settings.push_back({parameter.get(), host::PropertyName(Label(*parameter)), {}});
    SetClip(clip);
    // The remaining keyword arguments; name and clip are taken by the binding before they reach
    // here.
    Set(parameters);
    frames = std::make_shared<ScriptFrames>(hosted->ModuleLock());
    // Each effect gets a frame source reading from `frames`. Only an effect that accepts it keeps
    // it, and a kept source marks the effect as one that reads other frames.
    auto source = host::New<host::ClipFrameSource>(frames, hosted->Instance().Position());
    source->ProvideFramesTo(hosted->Instance().Images());
    if (hosted->AttachFrameSource(source.get())) frameSource = std::move(source);
  }

  std::string Name() const { return name; }
  EffectInfo Info() const { return Describe(module.name, *hosted); }
  // True only for effects that accepted the frame source.
  bool ReadsOtherFrames() const { return bool(frameSource); }

  py::object GetClip() const;
  void SetClip(const py::object& clip);

  void Set(const py::kwargs& parameters);
  py::dict Parameters() const;
  py::dict ValuesAt(int64_t index) const;

  py::array Call(const py::handle& frame, int64_t index, const py::object& out);
  // Frame `index` of `clip`, read through Reverse's frame source as well.
  py::array RenderFromClip(const py::object& clip, int64_t count, int64_t index);
  std::string Repr() const;

 private:
  // `parameter` belongs to the hosted instance and lives as long as `hosted`.
  struct Setting {
    host::Parameter* parameter;
    std::string name;
    std::vector<host::Keyframe> keys;  // none: the default
  };

  Setting& Find(const std::string& name);
  std::vector<host::Keyframe> KeysOf(const host::Parameter& parameter, const py::handle& value);
  py::object KeysToPython(const Setting& setting) const;
  // Frame `index` of a clip of `length` frames (0: not known); the caller holds the object.
  py::array Render(const py::handle& frame, int64_t index, const py::object& out, int64_t length);

  // An entry of kEffects, which is static.
  const EffectModule& module;
  // Initialised from `module`, which is declared, and so initialised, before it.
  const std::string name{module.name};
  Clip clip;
  // Shared with the frame source, which reads through it while the effect renders.
  std::shared_ptr<ScriptFrames> frames;
  // Declared before the effect, which borrows it.
  ComRef<host::ClipFrameSource> frameSource;
  std::unique_ptr<host::HostedEffect> hosted;
  std::vector<Setting> settings;
  // Kept between frames and created again only when the frame's shape changes.
  ComRef<host::Image> input;
  // Held through InUse by each entry point that changes or renders the effect.
  std::atomic<bool> busy{false};
};

// A length of 0 means no clip was given, and it reads as None.
py::object Effect::GetClip() const {
  if (clip.length == 0) return py::none();
  return py::cast(clip);
}

// None forgets the clip. An int goes through MakeClip at the default rate, progressive, so 0 or a
// negative count is refused.
void Effect::SetClip(const py::object& value) {
  InUse use(busy, name);
  if (value.is_none()) {
    clip = Clip{};
  } else if (py::isinstance<py::int_>(value)) {
    clip = MakeClip(value.cast<int64_t>(), py::int_(kDefaultRate), "progressive");
  } else if (py::isinstance<Clip>(value)) {
    clip = value.cast<Clip>();
  } else {
    throw py::type_error("clip is a lumov.Clip, a number of frames or None, not " +
                         py::str(value.get_type().attr("__name__")).cast<std::string>());
  }
}

// Exact keywords come first. host::FindParameter then looks the name up among the parameters, e.g.
// by label as the Effect docstring offers, and the parameter it finds is mapped back to its
// Setting. The TypeError, as Python raises for an unknown keyword, lists every keyword with its
// label.
Effect::Setting& Effect::Find(const std::string& wanted) {
  for (Setting& setting : settings) {
    if (setting.name == wanted) return setting;
  }
  if (host::Parameter* parameter = host::FindParameter(wanted, hosted->Instance().Parameters())) {
    for (Setting& setting : settings) {
      if (setting.parameter == parameter) return setting;
    }
  }
  std::string known;
  for (const Setting& setting : settings)
    known +=
        (known.empty() ? "" : ", ") + setting.name + " (\"" + Label(*setting.parameter) + "\")";
  throw py::type_error(name + " has no parameter \"" + wanted + "\" (" +
                       (known.empty() ? "it has none" : "its parameters: " + known) + ")");
}

// A plain value is one key at frame 0. A dict must have integer frames of 0 or more, NumPy
// integers included but bools refused, and at least one key. The keys are sorted by frame, so {99:
// 80, 0: 10} becomes frame 0 then frame 99.
std::vector<host::Keyframe> Effect::KeysOf(const host::Parameter& parameter,
                                           const py::handle& value) {
  if (!py::isinstance<py::dict>(value)) return {{0, FromPython(parameter, value)}};
  std::vector<host::Keyframe> keys;
  for (const auto& [frame, key] : py::reinterpret_borrow<py::dict>(value)) {
    if (!PyIndex_Check(frame.ptr()) || py::isinstance<py::bool_>(frame) ||
        py::int_(Own(frame)) < py::int_(0)) {
      throw py::value_error("the key frames of \"" + Label(parameter) +
                            "\" are frame numbers from 0, not " +
                            py::repr(frame).cast<std::string>());
    }
    keys.push_back({py::int_(Own(frame)).cast<int64_t>(), FromPython(parameter, key)});
  }
  if (keys.empty()) throw py::value_error("\"" + Label(parameter) + "\" is given no key frames");
  std::sort(keys.begin(), keys.end(),
            [](const host::Keyframe& a, const host::Keyframe& b) { return a.frame < b.frame; });
  return keys;
}

// Every name and value is checked before any is stored, so a TypeError from Find or a ValueError
// from KeysOf leaves all settings as they were. None stores no keys, which means the default
// again.
void Effect::Set(const py::kwargs& parameters) {
  InUse use(busy, name);
  // All or nothing: a value refused changes none.
  std::vector<std::pair<Setting*, std::vector<host::Keyframe>>> changes;
  for (const auto& [name, value] : parameters) {
    Setting& setting = Find(name.cast<std::string>());
    changes.push_back({&setting, value.is_none() ? std::vector<host::Keyframe>{}
                                                 : KeysOf(*setting.parameter, value)});
  }
  for (auto& [setting, keys] : changes) setting->keys = std::move(keys);
}

// Shows a setting in the form it is set: no keys gives the default, a lone key at frame 0 gives
// the plain value, and anything else gives a {frame: value} dict. So radius=10 reads back as 10,
// but {5: 10} stays a dict.
py::object Effect::KeysToPython(const Setting& setting) const {
  const host::Parameter& parameter = *setting.parameter;
  if (setting.keys.empty()) return ToPython(parameter, parameter.DefaultValue());
  if (setting.keys.size() == 1 && setting.keys.front().frame == 0)
    return ToPython(parameter, setting.keys.front().value);
  py::dict keys;
  for (const host::Keyframe& key : setting.keys)
    keys[py::int_(key.frame)] = ToPython(parameter, key.value);
  return keys;
}

py::dict Effect::Parameters() const {
  py::dict values;
  for (const Setting& setting : settings) values[py::str(setting.name)] = KeysToPython(setting);
  return values;
}

// Works out the same values Render gives the parameters for frame `index`, interpolated by
// host::ValueAt for the parameter's kind.
py::dict Effect::ValuesAt(int64_t index) const {
  py::dict values;
  for (const Setting& setting : settings) {
    const host::Parameter& parameter = *setting.parameter;
    const double value = setting.keys.empty()
                             ? parameter.DefaultValue()
                             : host::ValueAt(parameter.Kind(), setting.keys, index);
    values[py::str(setting.name)] = ToPython(parameter, value);
  }
  return values;
}

// Only settings with keys appear, so parameters left at their default are omitted.
std::string Effect::Repr() const {
  std::string text = "lumov.Effect('" + std::string(module.name) + "'";
  if (clip.length != 0) text += ", clip=" + py::repr(py::cast(clip)).cast<std::string>();
  for (const Setting& setting : settings) {
    if (!setting.keys.empty())
      text += ", " + setting.name + "=" + py::repr(KeysToPython(setting)).cast<std::string>();
  }
  return text + ")";
}

// Effects with a frame source are refused here, because their other frames can only come through
// render().
py::array Effect::Call(const py::handle& frame, int64_t index, const py::object& out) {
  InUse use(busy, name);
  if (frameSource) {
    throw py::type_error(name +
                         " reads other frames of the clip than the current one: render the clip "
                         "with effect.render(frames)");
  }
  return Render(frame, index, out, clip.length);
}

// The frame source reads from the same sequence or function the current frame is taken from, with
// `count` as the clip's length.
py::array Effect::RenderFromClip(const py::object& source, int64_t count, int64_t index) {
  InUse use(busy, name);
  frames->Set(source, count);
  py::object frame = py::isinstance<py::function>(source) ? source(index) : source[py::int_(index)];
  return Render(frame, index, py::none(), count);
}

// Checks the frame, the index and `out`, sets each parameter's value for the frame and the clip
// timing, renders, then raises any error in a fixed order and copies the picture into the array
// returned.
py::array Effect::Render(const py::handle& frame, int64_t index, const py::object& out,
                         int64_t length) {
  py::array source = CheckFrame(frame, "frame");
  const FrameLayout layout = LayoutOf(source);
  // A negative index is always refused. With a known length of 100, index 100 gives "frame 100 is
  // outside the clip of 100 frames (0 to 99)".
  if (index < 0 || (length != 0 && index >= length)) {
    throw py::index_error("frame " + std::to_string(index) + " is outside the clip" +
                          (length != 0 ? " of " + std::to_string(length) + " frames (0 to " +
                                             std::to_string(length - 1) + ")"
                                       : ""));
  }
  // The effect's position is int32, so even a clip of unknown length stops at INT32_MAX.
  if (index > INT32_MAX) throw py::index_error("frame " + std::to_string(index) + " is too far");
  py::array target;
  // Without `out` a new C-ordered array of the frame's shape is made; its bytes are all written
  // before it is returned.
  if (out.is_none()) {
    target = py::array(source.dtype(), {py::ssize_t(layout.height), py::ssize_t(layout.width),
                                        py::ssize_t(layout.channels)});
  } else {
    // `out` must match the frame's H x W x C exactly, compared as their Text, and must be
    // writable.
    target = CheckFrame(out, "out");
    if (LayoutOf(target).Text() != layout.Text())
      throw py::value_error("out is " + LayoutOf(target).Text() + ", not " + layout.Text() +
                            " as the frame");
    if (!target.writeable()) throw py::value_error("out is read-only");
  }
  // The effect reads pixels side by side; other layouts are copied once. A frame that the output
  // overlaps otherwise than exactly is copied too, as the output's fourth bytes are written
  // before the effect's picture.
  const bool sameMemory = target.data() == source.data() &&
                          target.strides(0) == source.strides(0) && RowsPacked(target) &&
                          RowsPacked(source);
  // numpy.may_share_memory compares memory bounds only. It can answer true for views that share no
  // bytes, and such a frame is then copied once more.
  const bool overlaps =
      py::module_::import("numpy").attr("may_share_memory")(source, target).cast<bool>();
  // E.g. out=frame on a packed array is the same memory and needs no copy, while out=frame[::-1]
  // overlaps with another row stride and the frame is copied first.
  if (!RowsPacked(source) || (overlaps && !sameMemory))
    source = py::module_::import("numpy").attr("array")(source, py::arg("order") = "C");
  // A packed `out` is written in place; any other goes through a packed temporary, copied into it
  // at the end.
  py::array written =
      RowsPacked(target)
          ? target
          : py::array(target.dtype(), {py::ssize_t(layout.height), py::ssize_t(layout.width),
                                       py::ssize_t(layout.channels)});

  host::EffectInstance& instance = hosted->Instance();
  // Each parameter gets its default or its keys' value at this frame, the same as ValuesAt.
  for (const Setting& setting : settings) {
    const host::Parameter& parameter = *setting.parameter;
    setting.parameter->SetValue(setting.keys.empty()
                                    ? parameter.DefaultValue()
                                    : host::ValueAt(parameter.Kind(), setting.keys, index));
  }
  // A known length is paired with the clip's rate. With no length the effect is told the timing is
  // unknown, and the check after rendering refuses an effect that asked for it.
  if (length != 0)
    instance.Parameters().SetClipTiming(
        host::ClipTimingFor(length, clip.rateNumerator, clip.rateDenominator));
  else
    instance.Parameters().SetClipTimingUnknown();
  instance.Position().Set(int32_t(index));

  host::ImageShape shape;
  shape.width = layout.width;
  shape.height = layout.height;
  shape.bitDepth = layout.BitDepth();
  // A progressive clip still sets a field dominance, the upper field's.
  shape.fieldMode = clip.fields.interlaced ? kFieldModeInterlaced : kFieldModeProgressive;
  shape.fieldDominance = clip.fields.bottomFirst ? kLowerFieldFirst : kUpperFieldFirst;
  // Effects may shrink their input in place (Multiple does): such a picture is replaced.
  if (!input || input->Shape() != shape) input = host::Image::Create(shape);
  // Create gives nothing for a shape whose rows it cannot store.
  if (!input) {
    throw py::value_error("the effects take no frame of " + SizeText(layout) +
                          ": its rows cannot be stored");
  }
  instance.Input().Set(input);

  const auto* from = static_cast<const uint8_t*>(source.data());
  const ptrdiff_t fromStride = source.strides(0);
  auto* to = static_cast<uint8_t*>(written.mutable_data());
  const ptrdiff_t toStride = written.strides(0);
  // With separate memory the frame's fourth bytes are copied into the output before the picture;
  // with the same memory they are already there.
  const bool keepFourth = layout.channels == kBgra && !sameMemory;
  // A new array of 3-byte pixels is the effect's output picture itself, which the effect writes
  // without a copy; the output it had is given back afterwards, whatever happens.
  OutputLent lent(instance.Output(), out.is_none() && layout.channels == kBgr
                                         ? host::Image::Wrap(shape, to)
                                         : ComRef<host::Image>());
  // Clears the previous frame's error so it is not reported for this one.
  if (frameSource) frameSource->ClearError();
  int32_t code = kResultOk;
  {
    // Other Python threads run during the copy and the render; Read takes the interpreter's lock
    // again when a frame is needed.
    py::gil_scoped_release released;
    CopyIn(from, fromStride, *input);
    code = hosted->Render();
  }
  // Errors are raised in a fixed order: the script's own exception, then the missing length, the
  // frame source's message, the effect's result code and a missing output picture.
  frames->RaiseError();
  if (length == 0 && instance.Parameters().UnknownTimingAsked()) {
    throw py::value_error(name +
                          " needs the clip's length: give the effect clip=lumov.Clip(LENGTH)");
  }
  if (frameSource && !frameSource->Error().empty()) throw std::runtime_error(frameSource->Error());
  const std::string size = SizeText(layout);
  if (code != kResultOk) {
    throw py::value_error(name + " refused a frame of " + size + " (code " + std::to_string(code) +
                          ")");
  }
  // The output must have the input's width, height and depth; its field settings are not compared.
  const host::Image* result = instance.Output().Get();
  if (result == nullptr || result->Shape().width != shape.width ||
      result->Shape().height != shape.height || result->Shape().bitDepth != shape.bitDepth) {
    throw std::runtime_error(name + " left no output picture of " + size);
  }
  if (!lent.Written(result)) {
    // The array's fourth bytes are those of the frame, then the effect's picture goes around them.
    py::gil_scoped_release released;
    if (keepFourth) {
      for (uint32_t y = 0; y < layout.height; ++y) {
        const uint8_t* fromRow = from + ptrdiff_t(y) * fromStride;
        uint8_t* toRow = to + ptrdiff_t(y) * toStride;
        for (uint32_t x = 0; x < layout.width; ++x) toRow[x * kBgra + 3] = fromRow[x * kBgra + 3];
      }
    }
    CopyOut(*result, to, toStride);
  }
  // Only a temporary made for an unpacked `out` needs this copy; the array returned is always
  // `out` itself or the new array.
  if (!written.is(target)) py::module_::import("numpy").attr("copyto")(target, written);
  return target;
}

// The frames of a clip through an effect, one by one.
class ClipRender {
 public:
  ClipRender(py::object effect, py::object frames, int64_t count)
      : effect(std::move(effect)), frames(std::move(frames)), count(count) {}

  py::array Next() {
    if (next >= count) throw py::stop_iteration();
    py::array frame = effect.cast<Effect&>().RenderFromClip(frames, count, next);
    // Advanced only after a frame renders, so a frame that raised is tried again by the next
    // __next__.
    ++next;
    return frame;
  }
  // The frames still to come, e.g. 97 after 3 of 100.
  int64_t Length() const { return count - next; }

 private:
  py::object effect;
  py::object frames;
  int64_t count;
  int64_t next = 0;
};

// Works out the frame count. A function needs the clip's length. A sequence (anything with __len__
// and __getitem__) gives its own length, which must equal a known clip length, so a 90-item list
// for a 100-frame clip is refused, and must not be empty.
ClipRender RenderClip(const py::object& self, const py::object& frames) {
  Effect& effect = self.cast<Effect&>();
  const py::object clip = effect.GetClip();
  const int64_t clipLength = clip.is_none() ? 0 : clip.cast<Clip>().length;
  int64_t count = clipLength;
  if (py::isinstance<py::function>(frames)) {
    if (count == 0)
      throw py::value_error(
          "frames made by a function need the clip's length: give the effect "
          "clip=lumov.Clip(LENGTH)");
  } else if (py::hasattr(frames, "__len__") && py::hasattr(frames, "__getitem__")) {
    count = int64_t(py::len(frames));
    if (clipLength != 0 && count != clipLength) {
      throw py::value_error("the clip has " + std::to_string(clipLength) + " frames, not " +
                            std::to_string(count) + " as given");
    }
    if (count == 0) throw py::value_error("no frames given");
  } else {
    throw py::type_error(
        "frames are a sequence of frames (a NumPy array of them, a list) or a "
        "function of the frame number");
  }
  return ClipRender(self, frames, count);
}

}  // namespace
}  // namespace lumov::python

namespace {

using namespace lumov::python;

// Names in table order.
std::vector<std::string> EffectNames() {
  std::vector<std::string> names;
  for (const EffectModule& effect : kEffects) names.push_back(effect.name);
  return names;
}

// Loads a separate instance just for the description. It is released at the end of the statement,
// after Describe has copied all it needs.
EffectInfo InfoOf(const std::string& name) {
  const EffectModule& effect = FindEffect(name);
  return Describe(effect.name, *LoadEffect(effect));
}

}  // namespace

// Registers the types and functions the module exports. Effect's py::cast of a Clip and its
// isinstance test rely on the Clip binding registered here.
PYBIND11_MODULE(lumov, m) {
  m.doc() = R"(The Lumo video effects for scripts.

Frames are NumPy arrays of uint8, H x W x 4 (BGRA or BGR0: rendered at 32 bits, the fourth byte
passed through unchanged) or H x W x 3 (BGR: rendered at 24 bits).

    import lumov
    spot = lumov.Effect("Hotspot", x_position=-50, radius={0: 10, 99: 80}, clip=lumov.Clip(100))
    out = spot(frame, 0)                  # a new array
    spot(frame, 1, out=frame)             # in place
    for shown in lumov.Effect("Reverse").render(frames):   # frames: an array, list or function
        ...

lumov.effects() lists the effects, lumov.info(name) what each takes.)";

  // Made through MakeClip, with the default rate and progressive fields.
  py::class_<Clip>(m, "Clip", R"(The clip an effect works on.

length: its number of frames (HotspotMove moves over it, Reverse plays it backwards).
rate: frames per second, any number fractions.Fraction takes (25, 29.97, "30000/1001").
fields: "progressive", "top_first" or "bottom_first" (interlaced; Mirror and Reverse keep the
rows of each field together).)")
      .def(py::init(&MakeClip), py::arg("length"), py::arg("rate") = kDefaultRate,
           py::arg("fields") = "progressive")
      .def_readonly("length", &Clip::length)
      .def_property_readonly("rate",
                             [](const Clip& clip) {
                               // A new Fraction from the stored numerator and denominator at each
                               // read.
                               return py::module_::import("fractions")
                                   .attr("Fraction")(clip.rateNumerator, clip.rateDenominator);
                             })
      .def_property_readonly("fields", &Clip::FieldName)
      .def("__repr__", [](const Clip& clip) {
        // A whole rate is written as a number, any other as quoted text MakeClip accepts back,
        // e.g. Clip(10, 29.97) gives "lumov.Clip(10, rate='2997/100', fields='progressive')".
        return "lumov.Clip(" + std::to_string(clip.length) + ", rate=" +
               (clip.rateDenominator == 1 ? std::to_string(clip.rateNumerator)
                                          : "'" + std::to_string(clip.rateNumerator) + "/" +
                                                std::to_string(clip.rateDenominator) + "'") +
               ", fields='" + clip.FieldName() + "')";
      });

  // minimum, maximum and step read as None for kinds without them.
  py::class_<ParameterInfo>(m, "ParameterInfo", "One parameter of an effect, as it declares it.")
      .def_readonly("index", &ParameterInfo::index)
      .def_readonly("label", &ParameterInfo::label)
      .def_readonly("name", &ParameterInfo::name, "the keyword argument that sets it")
      .def_readonly("kind", &ParameterInfo::kind, "real, integer, on/off or choice")
      .def_readonly("minimum", &ParameterInfo::minimum)
      .def_readonly("maximum", &ParameterInfo::maximum)
      .def_readonly("step", &ParameterInfo::step)
      .def_readonly("default", &ParameterInfo::defaultValue)
      .def_readonly("choices", &ParameterInfo::choices, "the labels of a choice's values")
      .def("__repr__", [](const ParameterInfo& parameter) {
        return "<lumov.ParameterInfo " + parameter.name + ": \"" + parameter.label + "\", " +
               parameter.kind + ", " + parameter.allowed + ">";
      });

  // str() gives InfoText's layout, repr() just the effect's name.
  py::class_<EffectInfo>(m, "EffectInfo", "An effect: its registration and its parameters.")
      .def_readonly("name", &EffectInfo::name)
      .def_readonly("display_name", &EffectInfo::displayName)
      .def_readonly("category", &EffectInfo::category)
      .def_readonly("class_id", &EffectInfo::classId)
      .def_readonly("version", &EffectInfo::version)
      .def_readonly("file", &EffectInfo::file)
      .def_readonly("parameters", &EffectInfo::parameters)
      .def("__str__", &InfoText)
      .def("__repr__",
           [](const EffectInfo& info) { return "<lumov.EffectInfo " + info.name + ">"; });

  m.def("effects", &EffectNames,
        "The names of the effects, as lumov.Effect and lumov.info take them.");
  m.def("info", &InfoOf, py::arg("name"),
        "What the effect `name` is and takes; str() of it reads as `lumov info` shows it.");

  // __iter__ returns the object itself, so a render() result can be walked once only.
  py::class_<ClipRender>(m, "ClipRender", "The frames of a clip through an effect, in order.")
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &ClipRender::Next)
      .def("__len__", &ClipRender::Length);

  // name is positional and clip keyword-only; all other keyword arguments are parameters. render
  // goes through RenderClip, which takes the Python object so the iterator keeps the effect alive.
  py::class_<Effect>(m, "Effect", R"(One effect object of the effect `name` (see lumov.effects()).

Parameters are keyword arguments named as lumov.info(name) lists them (x_position=-50), or by label
(**{"X-Position": -50}); values are in the effect's units: numbers, True/False or "on"/"off",
a choice's label or index. A mapping {frame: value} gives key frames, interpolated as
`lumov render` does; None is the default again.

clip: a lumov.Clip or its number of frames; HotspotMove needs its length.

An effect object is used by one thread at a time; effect objects of different effects render at
the same time on several threads (those of one effect take turns).)")
      .def(py::init<const std::string&, const py::object&, const py::kwargs&>(), py::arg("name"),
           py::kw_only(), py::arg("clip") = py::none())
      .def_property_readonly("name", &Effect::Name)
      .def_property_readonly("info", &Effect::Info)
      .def_property("clip", &Effect::GetClip, &Effect::SetClip)
      .def_property_readonly("parameters", &Effect::Parameters,
                             "Every parameter's value or key frames, by keyword.")
      .def(
          "set", [](Effect& effect, const py::kwargs& parameters) { effect.Set(parameters); },
          "Sets parameters as the constructor takes them; a value refused changes none.")
      .def("values", &Effect::ValuesAt, py::arg("index"),
           "Every parameter's value at frame `index`, key frames interpolated.")
      .def("__call__", &Effect::Call, py::arg("frame"), py::arg("index") = 0, py::kw_only(),
           py::arg("out") = py::none(),
           R"(Renders frame number `index` of the clip: a new array, or `out` (which may be
`frame` itself). The frame may be any view (slices, negative strides); those whose pixels do not
lie side by side are copied once.)")
      .def("render", &RenderClip, py::arg("frames"),
           R"(The clip's frames through the effect, in order: an iterator of new arrays. `frames`
is a NumPy array of frames, a list, or a function of the frame number (then the effect's clip
gives the length). Reverse reads the other frames it needs from them.)")
      .def("__repr__", &Effect::Repr);
}
