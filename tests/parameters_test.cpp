// The parameter builder and readers against recording host doubles: the exact calls, in order,
// with every release, on the way to success and on every way out; and the readers against the
// host's own parameter objects.
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "parameters.h"
#include "support.h"

namespace lumov::test {
namespace {

using host::HostObject;

// Keeps only the low byte of each UTF-16 unit, which is enough for the ASCII names and labels used
// here. A null pointer gives "".
std::string Narrow(const char16_t* text) {
  std::string narrow;
  for (; text != nullptr && *text != 0; ++text) narrow += char(*text);
  return narrow;
}

// Turns an interface id into the name used in the call log. A null id, or one not listed, gives
// "?".
std::string IidName(const GUID* iid) {
  const std::pair<GUID, const char*> names[] = {
      {IParameter::kIid, "IParameter"},       {IChoiceList::kIid, "IChoiceList"},
      {IDoubleRange::kIid, "IDoubleRange"},   {IIntegerRange::kIid, "IIntegerRange"},
      {IChoiceValue::kIid, "IChoiceValue"},   {IDoubleValue::kIid, "IDoubleValue"},
      {IBooleanValue::kIid, "IBooleanValue"}, {IIntegerValue::kIid, "IIntegerValue"},
  };
  for (const auto& [guid, name] : names)
    if (iid != nullptr && *iid == guid) return name;
  return "?";
}

// Call("list.SetLabel", 0, "a") gives "list.SetLabel(0, a)". Doubles take the stream's default
// format, so 25.0 prints "25" and 0.1 prints "0.1", as the expected call lists need.
template <class... Values>
std::string Call(const std::string& what, const Values&... values) {
  std::ostringstream text;
  text << what << '(';
  const char* separator = "";
  ((text << separator << values, separator = ", "), ...);
  text << ')';
  return text.str();
}

// A call that fails: its code, and whether it hands out an object all the same.
struct Failure {
  // Returned by the failing call in place of success.
  int32_t code;
  // When true, the out argument still receives a counted reference that the caller must release.
  bool handsOutObject;
};

// Every call the code under test makes on the doubles, and the calls that are to fail, by
// "object.Operation".
struct Recording {
  // In call order: operations with their arguments, and AddRef and Release by object name.
  std::vector<std::string> calls;
  // Keyed by object name and operation without arguments, so one entry fails every call of that
  // operation on every double of that name.
  std::map<std::string, Failure> failures;
  bool quiet = false;  // while the test itself makes or drops doubles

  void Add(const std::string& call) {
    // While quiet, calls are dropped, so references the test itself takes or drops never appear in
    // the log.
    if (!quiet) calls.push_back(call);
  }

  // The pointer points into `failures` and is good only until that map changes.
  const Failure* Fails(const std::string& call) const {
    const auto found = failures.find(call);
    return found == failures.end() ? nullptr : &found->second;
  }
};

// A new double, made without recording, holding the test's one reference.
template <class T, class... Arguments>
ComRef<T> Make(Recording& recording, Arguments&&... arguments) {
  // The earlier quiet state is restored rather than cleared, so a Make inside another quiet
  // stretch stays quiet.
  const bool wasQuiet = std::exchange(recording.quiet, true);
  ComRef<T> made = host::New<T>(recording, std::forward<Arguments>(arguments)...);
  recording.quiet = wasQuiet;
  return made;
}

// Records the caller's AddRef and Release; references that a double hands out through an out
// argument are taken with TakeForCaller and not recorded.
template <class Interface>
class Recorded : public HostObject<Interface> {
  using Base = HostObject<Interface>;

 public:
  Recorded(Recording& recording, std::string name) : recording(recording), name(std::move(name)) {}

  // Logged before the count changes, so the log shows every AddRef and Release the code under test
  // makes.
  int32_t LUMOV_CALL AddRef() override {
    recording.Add(name + ".AddRef");
    return Base::AddRef();
  }
  int32_t LUMOV_CALL Release() override {
    recording.Add(name + ".Release");
    return Base::Release();
  }
  // Adds a reference without logging it. The reference a call hands out through an out argument
  // belongs to the caller, and only its later Release shows: "list.Release" appears with no
  // "list.AddRef".
  Interface* TakeForCaller() {
    Base::AddRef();
    return this;
  }
  const std::string& Name() const { return name; }

 protected:
  void Record(const std::string& call) { recording.Add(call); }
  // Records the call and answers it: with `object`, or with the failure set for the operation,
  // its code and, when the failure says so, the object all the same.
  template <class Object>
  int32_t Answer(const std::string& operation, const std::string& call, Object* object,
                 void** out) {
    // The out argument is cleared first, so a failure without an object leaves null behind. The
    // failure is looked up by this double's name, not by the name of the object handed out.
    Record(call);
    *out = nullptr;
    if (const Failure* failure = recording.Fails(name + "." + operation)) {
      if (failure->handsOutObject) *out = object->TakeForCaller();
      return failure->code;
    }
    *out = object->TakeForCaller();
    return kResultOk;
  }
  // Any interface this double does not offer is refused, with null in the out argument.
  int32_t Refuse(const std::string& call, void** out) {
    Record(call);
    *out = nullptr;
    return kNoInterface;
  }

  // Shared by every double of a test, so one log holds all calls in order.
  Recording& recording;

 private:
  // Several doubles share a name, such as "value" and "range", so the expected call lists read the
  // same for every kind.
  std::string name;
};

// Logs the count and each label, and always succeeds.
class RecordingList : public Recorded<host::ChoiceListSlots> {
 public:
  using Recorded::Recorded;
  int32_t LUMOV_CALL SetCount(int32_t count) override {
    Record(Call(Name() + ".SetCount", count));
    return kResultOk;
  }
  int32_t LUMOV_CALL SetLabel(int32_t index, const char16_t* label) override {
    Record(Call(Name() + ".SetLabel", index, Narrow(label)));
    return kResultOk;
  }
};

// T is double or int32_t, matching the range interface. Every setter is logged with its value and
// succeeds.
template <class RangeInterface, class T>
class RecordingRange : public Recorded<host::RangeSlots<RangeInterface>> {
 public:
  using Recorded<host::RangeSlots<RangeInterface>>::Recorded;
  int32_t LUMOV_CALL SetStep(T value) override { return Note("SetStep", value); }
  int32_t LUMOV_CALL SetSecondaryMinimum(T value) override {
    return Note("SetSecondaryMinimum", value);
  }
  int32_t LUMOV_CALL SetSecondaryMaximum(T value) override {
    return Note("SetSecondaryMaximum", value);
  }
  int32_t LUMOV_CALL SetMinimum(T value) override { return Note("SetMinimum", value); }
  int32_t LUMOV_CALL SetMaximum(T value) override { return Note("SetMaximum", value); }

 private:
  int32_t Note(const char* operation, T value) {
    this->Record(Call(this->Name() + "." + operation, value));
    return kResultOk;
  }
};

template <class ValueInterface, class T>
class RecordingValue : public Recorded<host::ValueSlots<ValueInterface>> {
 public:
  using Recorded<host::ValueSlots<ValueInterface>>::Recorded;
  // Logged, then the stored value is returned, so a test presets `value` to steer what a reader
  // gets.
  T LUMOV_CALL GetValue() override {
    this->Record(this->Name() + ".GetValue");
    return value;
  }
  int32_t LUMOV_CALL SetValue(T newValue) override {
    this->Record(Call(this->Name() + ".SetValue", newValue));
    value = newValue;
    return kResultOk;
  }
  // Starts at zero and is public so that tests can set it directly.
  T value{};
};

// A parameter whose range, choice list and value objects are objects of their own, so that each
// one's references can be followed.
class RecordingParameter : public Recorded<host::ParameterSlots> {
 public:
  // Every part exists from construction on, whatever the kind, so a value object of any type can
  // be handed out.
  RecordingParameter(Recording& recording, int32_t kind)
      : Recorded(recording, "parameter"),
        list(host::New<RecordingList>(recording, "list")),
        doubleRange(host::New<RecordingRange<IDoubleRange, double>>(recording, "range")),
        integerRange(host::New<RecordingRange<IIntegerRange, int32_t>>(recording, "range")),
        choiceValue(host::New<RecordingValue<IChoiceValue, int32_t>>(recording, "value")),
        choiceDefault(host::New<RecordingValue<IChoiceValue, int32_t>>(recording, "default")),
        doubleValue(host::New<RecordingValue<IDoubleValue, double>>(recording, "value")),
        doubleDefault(host::New<RecordingValue<IDoubleValue, double>>(recording, "default")),
        booleanValue(host::New<RecordingValue<IBooleanValue, int32_t>>(recording, "value")),
        booleanDefault(host::New<RecordingValue<IBooleanValue, int32_t>>(recording, "default")),
        integerValue(host::New<RecordingValue<IIntegerValue, int32_t>>(recording, "value")),
        integerDefault(host::New<RecordingValue<IIntegerValue, int32_t>>(recording, "default")),
        kind(kind) {}

  // Kind 4 answers the choice list, kind 1 the double range and kind 6 the integer range. Every
  // other id, IParameter included, is refused, so a kind 5 parameter offers no range or list.
  int32_t LUMOV_CALL QueryInterface(const GUID* iid, void** object) override {
    const std::string call = Call("parameter.QueryInterface", IidName(iid));
    if (*iid == IChoiceList::kIid && kind == 4)
      return Answer("QueryInterface", call, list.get(), object);
    if (*iid == IDoubleRange::kIid && kind == 1)
      return Answer("QueryInterface", call, doubleRange.get(), object);
    if (*iid == IIntegerRange::kIid && kind == 6)
      return Answer("QueryInterface", call, integerRange.get(), object);
    return Refuse(call, object);
  }
  int32_t LUMOV_CALL SetName(const char16_t* name) override {
    Record(Call("parameter.SetName", Narrow(name)));
    return kResultOk;
  }
  int32_t LUMOV_CALL SetIndex(int32_t index) override {
    Record(Call("parameter.SetIndex", index));
    return kResultOk;
  }
  int32_t LUMOV_CALL GetValueObject(const GUID* iid, void** value) override {
    return HandOutValue("GetValueObject", iid, value, false);
  }
  int32_t LUMOV_CALL GetDefaultObject(const GUID* iid, void** value) override {
    return HandOutValue("GetDefaultObject", iid, value, true);
  }

  // The objects besides the parameter that a caller may obtain.
  std::vector<IRootObject*> Parts() const {
    return {list.get(),           doubleRange.get(),  integerRange.get(),  choiceValue.get(),
            choiceDefault.get(),  doubleValue.get(),  doubleDefault.get(), booleanValue.get(),
            booleanDefault.get(), integerValue.get(), integerDefault.get()};
  }

  ComRef<RecordingList> list;
  ComRef<RecordingRange<IDoubleRange, double>> doubleRange;
  ComRef<RecordingRange<IIntegerRange, int32_t>> integerRange;
  ComRef<RecordingValue<IChoiceValue, int32_t>> choiceValue;
  ComRef<RecordingValue<IChoiceValue, int32_t>> choiceDefault;
  ComRef<RecordingValue<IDoubleValue, double>> doubleValue;
  ComRef<RecordingValue<IDoubleValue, double>> doubleDefault;
  ComRef<RecordingValue<IBooleanValue, int32_t>> booleanValue;
  ComRef<RecordingValue<IBooleanValue, int32_t>> booleanDefault;
  ComRef<RecordingValue<IIntegerValue, int32_t>> integerValue;
  ComRef<RecordingValue<IIntegerValue, int32_t>> integerDefault;

 private:
  // The value object is chosen by interface id alone, never by kind, so a parameter of any kind
  // answers all four value interfaces.
  int32_t HandOutValue(const char* operation, const GUID* iid, void** out, bool defaults) {
    const std::string call = Call(std::string("parameter.") + operation, IidName(iid));
    // The auto parameters let one body serve four different ComRef types. Failures are keyed by
    // the operation, GetValueObject or GetDefaultObject.
    auto answer = [&](auto& current, auto& initial) {
      auto* object = defaults ? initial.get() : current.get();
      return Answer(operation, call, object, out);
    };
    if (*iid == IChoiceValue::kIid) return answer(choiceValue, choiceDefault);
    if (*iid == IDoubleValue::kIid) return answer(doubleValue, doubleDefault);
    if (*iid == IBooleanValue::kIid) return answer(booleanValue, booleanDefault);
    if (*iid == IIntegerValue::kIid) return answer(integerValue, integerDefault);
    return Refuse(call, out);
  }

  int32_t kind;
};

class RecordingFactory : public Recorded<host::ParameterFactorySlots> {
 public:
  RecordingFactory(Recording& recording) : Recorded(recording, "factory") {}
  // Each call makes a new parameter and replaces `made`; the old one is dropped while quiet.
  int32_t LUMOV_CALL CreateParameter(int32_t kind, const GUID* iid,
                                     IParameter** parameter) override {
    // Dropping the last parameter is the test's business, not a call under test.
    const bool wasQuiet = std::exchange(recording.quiet, true);
    made = host::New<RecordingParameter>(recording, kind);
    recording.quiet = wasQuiet;
    // The call is logged after the parameter exists, and the parameter's reference goes to the
    // caller through TakeForCaller.
    return Answer("CreateParameter", Call("factory.CreateParameter", kind, IidName(iid)),
                  made.get(), reinterpret_cast<void**>(parameter));
  }
  // Holds the test's one reference to the newest parameter; earlier ones are gone.
  ComRef<RecordingParameter> made;  // the last parameter made
};

class RecordingSet : public Recorded<host::ParameterSetSlots> {
 public:
  RecordingSet(Recording& recording) : Recorded(recording, "set") {}
  int32_t LUMOV_CALL AddParameter(IParameter* parameter) override {
    // The set takes no reference of its own. The parameter is logged by name, so every declaration
    // logs "set.AddParameter(parameter)".
    const auto* ours = dynamic_cast<RecordingParameter*>(parameter);
    Record(Call("set.AddParameter", ours != nullptr ? ours->Name() : "?"));
    // A failing AddParameter returns its code and hands out nothing.
    if (const Failure* failure = recording.Fails("set.AddParameter")) return failure->code;
    return kResultOk;
  }
  // `held` is handed out whatever the index; tests assign it before any read.
  int32_t LUMOV_CALL GetParameter(int32_t index, const GUID* iid, IParameter** parameter) override {
    return Answer("GetParameter", Call("set.GetParameter", index, IidName(iid)), held.get(),
                  reinterpret_cast<void**>(parameter));
  }
  // Answers success without touching its argument.
  int32_t LUMOV_CALL GetClipTiming(ClipTiming*) override { return kResultOk; }
  ComRef<RecordingParameter> held;  // what GetParameter gives, whatever the index
};

using Calls = std::vector<std::string>;

class BuilderTest : public ::testing::Test {
 protected:
  // Every double is back to the one reference the test holds.
  void ExpectBalanced() {
    // The factory, the set, the newest and the held parameter, and every part of each, must all be
    // back to one reference, which means the code under test released whatever it got.
    std::vector<IRootObject*> objects = {factory.get(), set.get()};
    for (RecordingParameter* parameter : {factory->made.get(), set->held.get()}) {
      if (parameter == nullptr) continue;
      objects.push_back(parameter);
      for (IRootObject* part : parameter->Parts()) objects.push_back(part);
    }
    for (IRootObject* object : objects) EXPECT_EQ(object->GetRefCount(), 1);
  }
  // Also runs after every test, so a leak anywhere fails that test.
  void TearDown() override { ExpectBalanced(); }

  // Declared first, because the members after it are built from it in declaration order.
  Recording recording;
  // Made while quiet, so the test's own references are not logged.
  ComRef<RecordingFactory> factory = Make<RecordingFactory>(recording);
  ComRef<RecordingSet> set = Make<RecordingSet>(recording);
  // Built last, from the set and factory above.
  ParameterBuilder builder{set.get(), factory.get()};
};

// ---- Declaration ----

enum class Declaration { Choice, Real, Integer, OnOff };

// Four labels for the choice declarations.
const std::vector<const char16_t*> kFourLabels = {u"a", u"b", u"c", u"d"};

// Each declaration passes the values its expected calls show. Choice: index 3, default 2, count 4.
// Real: index 1, default 25, step 0.1, limits -100 and 100, and secondary limits -1 so they follow
// the main ones.
int32_t Declare(ParameterBuilder& builder, Declaration declaration) {
  switch (declaration) {
    case Declaration::Choice:
      return builder.AddChoiceParameter(u"Mode", 3, 2, 4, &kFourLabels);
    case Declaration::Real:
      return builder.AddDoubleParameter(u"Size", 1, 25.0, 0.1, -100.0, 100.0, -1.0, -1.0);
    case Declaration::Integer:
      return builder.AddIntegerParameter(u"Count", 2, 5, 1, 2, 10, -1, -1);
    case Declaration::OnOff:
      return builder.AddBooleanParameter(u"Flag", 4, 1);
  }
  // Reached only for a value outside the enum.
  return -1;
}

// The complete call sequence of each declaration above when nothing fails.
Calls SuccessfulCalls(Declaration declaration) {
  // Releases come after AddParameter, in reverse order of acquisition, except the choice list,
  // which is released as soon as its labels are set. The current and the default value both
  // receive the declared default.
  switch (declaration) {
    case Declaration::Choice:
      return {"factory.CreateParameter(4, IParameter)",
              "parameter.SetName(Mode)",
              "parameter.SetIndex(3)",
              "parameter.QueryInterface(IChoiceList)",
              "list.SetCount(4)",
              "list.SetLabel(0, a)",
              "list.SetLabel(1, b)",
              "list.SetLabel(2, c)",
              "list.SetLabel(3, d)",
              "list.Release",
              "parameter.GetValueObject(IChoiceValue)",
              "value.SetValue(2)",
              "parameter.GetDefaultObject(IChoiceValue)",
              "default.SetValue(2)",
              "set.AddParameter(parameter)",
              "default.Release",
              "value.Release",
              "parameter.Release"};
    case Declaration::Real:
      return {"factory.CreateParameter(1, IParameter)",
              "parameter.SetName(Size)",
              "parameter.SetIndex(1)",
              "parameter.QueryInterface(IDoubleRange)",
              "range.SetStep(0.1)",
              "range.SetMinimum(-100)",
              "range.SetMaximum(100)",
              "range.SetSecondaryMinimum(-100)",
              "range.SetSecondaryMaximum(100)",
              "parameter.GetValueObject(IDoubleValue)",
              "value.SetValue(25)",
              "parameter.GetDefaultObject(IDoubleValue)",
              "default.SetValue(25)",
              "set.AddParameter(parameter)",
              "default.Release",
              "value.Release",
              "range.Release",
              "parameter.Release"};
    case Declaration::Integer:
      return {"factory.CreateParameter(6, IParameter)",
              "parameter.SetName(Count)",
              "parameter.SetIndex(2)",
              "parameter.QueryInterface(IIntegerRange)",
              "range.SetStep(1)",
              "range.SetMinimum(2)",
              "range.SetMaximum(10)",
              "range.SetSecondaryMinimum(2)",
              "range.SetSecondaryMaximum(10)",
              "parameter.GetValueObject(IIntegerValue)",
              "value.SetValue(5)",
              "parameter.GetDefaultObject(IIntegerValue)",
              "default.SetValue(5)",
              "set.AddParameter(parameter)",
              "default.Release",
              "value.Release",
              "range.Release",
              "parameter.Release"};
    case Declaration::OnOff:
      return {"factory.CreateParameter(5, IParameter)",
              "parameter.SetName(Flag)",
              "parameter.SetIndex(4)",
              "parameter.GetValueObject(IBooleanValue)",
              "value.SetValue(1)",
              "parameter.GetDefaultObject(IBooleanValue)",
              "default.SetValue(1)",
              "set.AddParameter(parameter)",
              "default.Release",
              "value.Release",
              "parameter.Release"};
  }
  return {};
}

// Indexed by the enum value, so the names follow the enum's order.
const char* NameOf(Declaration declaration) {
  const char* names[] = {"choice", "real", "integer", "on/off"};
  return names[int(declaration)];
}

TEST_F(BuilderTest, EachKindMakesItsCallsInOrderAndReleasesEverything) {
  for (Declaration declaration :
       {Declaration::Choice, Declaration::Real, Declaration::Integer, Declaration::OnOff}) {
    SCOPED_TRACE(NameOf(declaration));
    // Cleared per declaration, so each compares only its own calls; each declaration also replaces
    // the factory's `made`.
    recording.calls.clear();
    EXPECT_EQ(Declare(builder, declaration), kResultOk);
    EXPECT_EQ(recording.calls, SuccessfulCalls(declaration));
    ExpectBalanced();
  }
}

TEST_F(BuilderTest, NoSetOrNoFactoryDeclaresNothing) {
  // A null set or a null factory makes the builder return kParameterNotDeclared before any call
  // reaches a double.
  ParameterBuilder withoutSet(nullptr, factory.get());
  ParameterBuilder withoutFactory(set.get(), nullptr);
  for (ParameterBuilder* incomplete : {&withoutSet, &withoutFactory}) {
    for (Declaration declaration :
         {Declaration::Choice, Declaration::Real, Declaration::Integer, Declaration::OnOff}) {
      SCOPED_TRACE(NameOf(declaration));
      EXPECT_EQ(Declare(*incomplete, declaration), kParameterNotDeclared);
    }
  }
  EXPECT_EQ(recording.calls, Calls{});
}

TEST_F(BuilderTest, ChoiceLabelsAgainstTheCount) {
  const std::vector<const char16_t*> fiveLabels = {u"a", u"b", u"c", u"d", u"e"};
  const std::vector<const char16_t*> noLabels;
  struct Case {
    const char* name;
    int32_t count;
    const std::vector<const char16_t*>* labels;
    int32_t result;
    Calls listCalls;  // the calls between SetIndex and GetValueObject
  };
  // More labels than the count fails after SetCount, sets no label and adds nothing. A null or
  // empty array sets only the count. Fewer labels than the count sets just the labels there are.
  // Count 0 never asks for the list.
  const Case cases[] = {
      {"more labels than the count: the list is set up to the count, nothing is added",
       4,
       &fiveLabels,
       kParameterNotDeclared,
       {"parameter.QueryInterface(IChoiceList)", "list.SetCount(4)", "list.Release",
        "parameter.Release"}},
      {"no label array",
       4,
       nullptr,
       kResultOk,
       {"parameter.QueryInterface(IChoiceList)", "list.SetCount(4)", "list.Release"}},
      {"an empty label array",
       2,
       &noLabels,
       kResultOk,
       {"parameter.QueryInterface(IChoiceList)", "list.SetCount(2)", "list.Release"}},
      {"fewer labels than the count",
       6,
       &kFourLabels,
       kResultOk,
       {"parameter.QueryInterface(IChoiceList)", "list.SetCount(6)", "list.SetLabel(0, a)",
        "list.SetLabel(1, b)", "list.SetLabel(2, c)", "list.SetLabel(3, d)", "list.Release"}},
      {"count 0 never asks for the list", 0, nullptr, kResultOk, {}},
      {"count 0 with labels: the labels are never looked at", 0, &fiveLabels, kResultOk, {}},
  };
  // The calls before the list, with index 0 as passed below.
  const Calls head = {"factory.CreateParameter(4, IParameter)", "parameter.SetName(Mode)",
                      "parameter.SetIndex(0)"};
  // The calls after a declared list, with the default 1 passed below.
  const Calls tail = {"parameter.GetValueObject(IChoiceValue)",
                      "value.SetValue(1)",
                      "parameter.GetDefaultObject(IChoiceValue)",
                      "default.SetValue(1)",
                      "set.AddParameter(parameter)",
                      "default.Release",
                      "value.Release",
                      "parameter.Release"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recording.calls.clear();
    EXPECT_EQ(builder.AddChoiceParameter(u"Mode", 0, 1, c.count, c.labels), c.result);
    Calls expected = head;
    expected.insert(expected.end(), c.listCalls.begin(), c.listCalls.end());
    // A failed case's list calls already end with the parameter's release, so the tail belongs
    // only to success.
    if (c.result == kResultOk) expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(recording.calls, expected);
    ExpectBalanced();
  }
}

// The secondary minimum alone decides: at -1 both secondary limits follow the main ones.
TEST_F(BuilderTest, SecondaryLimits) {
  struct Case {
    double secondaryMinimum;
    double secondaryMaximum;
    double expectedMinimum;
    double expectedMaximum;
  };
  // Only a secondary minimum of -1 brings in the main limits 2 and 10, whatever the secondary
  // maximum is. Any other value passes both secondary limits through unchanged, a -1 maximum
  // included.
  const Case cases[] = {
      {-1, -1, 2, 10}, {0, 50, 0, 50}, {-1, 50, 2, 10}, {5, -1, 5, -1}, {3, 7, 3, 7},
  };
  // Keeps only the two secondary-limit calls from the log.
  auto rangeCalls = [&](const Calls& calls) {
    Calls found;
    for (const std::string& call : calls)
      if (call.starts_with("range.SetSecondary")) found.push_back(call);
    return found;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Call("secondary limits", c.secondaryMinimum, c.secondaryMaximum));
    // A double such as 2.0 prints as "2", like the integer 2, so the same strings serve both
    // kinds.
    const Calls expected = {Call("range.SetSecondaryMinimum", c.expectedMinimum),
                            Call("range.SetSecondaryMaximum", c.expectedMaximum)};
    recording.calls.clear();
    builder.AddDoubleParameter(u"Real", 0, 4.0, 0.5, 2.0, 10.0, c.secondaryMinimum,
                               c.secondaryMaximum);
    EXPECT_EQ(rangeCalls(recording.calls), expected) << "real";
    recording.calls.clear();
    // The same limits as int32_t; all are whole numbers here.
    builder.AddIntegerParameter(u"Integer", 0, 4, 1, 2, 10, int32_t(c.secondaryMinimum),
                                int32_t(c.secondaryMaximum));
    EXPECT_EQ(rangeCalls(recording.calls), expected) << "integer";
  }
}

// Each failing request: the code the builder returns, and the releases after the failing call.
// The calls up to the failing one are those of the successful declaration.
TEST_F(BuilderTest, EveryFailureReleasesWhatWasObtainedInOrder) {
  using enum Declaration;
  // The code every failing host call returns in these cases.
  constexpr int32_t kHost = 0x7123;
  constexpr int32_t kNotDeclared = kParameterNotDeclared;
  struct Case {
    Declaration declaration;
    const char* failing;  // "object.Operation"
    bool handsOutObject;  // the failing request hands out an object all the same
    int32_t result;
    const char* released;  // the objects released after the failing call, in order
  };
  // A failing CreateParameter makes the builder return kParameterNotDeclared instead of the host
  // code; every later failure passes the host code on. Releases go in reverse order of
  // acquisition, an object handed out with the failure included, as in "default value range
  // parameter".
  const Case cases[] = {
      {Choice, "factory.CreateParameter", false, kNotDeclared, ""},
      {Choice, "factory.CreateParameter", true, kNotDeclared, "parameter"},
      {Choice, "parameter.QueryInterface", false, kHost, "parameter"},
      {Choice, "parameter.QueryInterface", true, kHost, "list parameter"},
      {Choice, "parameter.GetValueObject", false, kHost, "parameter"},
      {Choice, "parameter.GetValueObject", true, kHost, "value parameter"},
      {Choice, "parameter.GetDefaultObject", false, kHost, "value parameter"},
      {Choice, "parameter.GetDefaultObject", true, kHost, "default value parameter"},
      {Real, "factory.CreateParameter", true, kNotDeclared, "parameter"},
      {Real, "parameter.QueryInterface", false, kHost, "parameter"},
      {Real, "parameter.QueryInterface", true, kHost, "range parameter"},
      {Real, "parameter.GetValueObject", true, kHost, "value range parameter"},
      {Real, "parameter.GetDefaultObject", false, kHost, "value range parameter"},
      {Real, "parameter.GetDefaultObject", true, kHost, "default value range parameter"},
      {Integer, "factory.CreateParameter", false, kNotDeclared, ""},
      {Integer, "parameter.QueryInterface", true, kHost, "range parameter"},
      {Integer, "parameter.GetValueObject", false, kHost, "range parameter"},
      {Integer, "parameter.GetDefaultObject", true, kHost, "default value range parameter"},
      {OnOff, "factory.CreateParameter", true, kNotDeclared, "parameter"},
      {OnOff, "parameter.GetValueObject", true, kHost, "value parameter"},
      {OnOff, "parameter.GetDefaultObject", false, kHost, "value parameter"},
      {OnOff, "parameter.GetDefaultObject", true, kHost, "default value parameter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(NameOf(c.declaration)) + ", " + c.failing +
                 (c.handsOutObject ? " failing with an object" : " failing"));
    recording.calls.clear();
    // Replaced per case, so only the one operation fails.
    recording.failures = {{c.failing, {kHost, c.handsOutObject}}};
    EXPECT_EQ(Declare(builder, c.declaration), c.result);
    Calls expected;
    for (const std::string& call : SuccessfulCalls(c.declaration)) {
      expected.push_back(call);
      // The expected log is the successful one, cut after the failing call. The "(" makes the
      // match end exactly at the operation name.
      if (call.starts_with(std::string(c.failing) + "(")) break;
    }
    std::istringstream released(c.released);
    // Each name in `released` becomes one "name.Release" call.
    for (std::string object; released >> object;) expected.push_back(object + ".Release");
    EXPECT_EQ(recording.calls, expected);
    ExpectBalanced();
  }
}

// The set's code comes back unchanged, after everything has been released as on success.
TEST_F(BuilderTest, AddParameterCodeIsReturnedAfterTheReleases) {
  for (Declaration declaration :
       {Declaration::Choice, Declaration::Real, Declaration::Integer, Declaration::OnOff}) {
    SCOPED_TRACE(NameOf(declaration));
    recording.calls.clear();
    // Only AddParameter fails, with a code the builder must pass back unchanged.
    recording.failures = {{"set.AddParameter", {0x7456, false}}};
    EXPECT_EQ(Declare(builder, declaration), 0x7456);
    // The log matches success exactly, so every release still happens after the failed
    // AddParameter.
    EXPECT_EQ(recording.calls, SuccessfulCalls(declaration));
  }
}

// ---- Reading ----

TEST_F(BuilderTest, ReaderCallsAndReleases) {
  // A boolean-kind parameter whose value object answers 1.
  set->held = Make<RecordingParameter>(recording, 5);
  set->held->booleanValue->value = 1;
  bool on = false;
  // Index 7 reaches the set unchanged, as the log shows; the double hands out `held` for any
  // index.
  EXPECT_EQ(ReadBoolean(set.get(), 7, &on), kResultOk);
  EXPECT_TRUE(on);
  EXPECT_EQ(recording.calls,
            (Calls{"set.GetParameter(7, IParameter)", "parameter.GetValueObject(IBooleanValue)",
                   "value.GetValue", "value.Release", "parameter.Release"}));
}

TEST_F(BuilderTest, FailedReadsLeaveTheOutputAndReleaseWhatTheyGot) {
  constexpr int32_t kHostCode = 0x7321;
  struct Case {
    const char* failing;
    bool handsOutObject;
    Calls calls;
  };
  // Each case fails one step. An object handed out with the failure is released before the
  // parameter.
  const Case cases[] = {
      {"set.GetParameter", false, {"set.GetParameter(1, IParameter)"}},
      {"set.GetParameter", true, {"set.GetParameter(1, IParameter)", "parameter.Release"}},
      {"parameter.GetValueObject",
       false,
       {"set.GetParameter(1, IParameter)", "parameter.GetValueObject(IDoubleValue)",
        "parameter.Release"}},
      {"parameter.GetValueObject",
       true,
       {"set.GetParameter(1, IParameter)", "parameter.GetValueObject(IDoubleValue)",
        "value.Release", "parameter.Release"}},
  };
  // A double-kind parameter holding 42, which a failed read must not write out.
  set->held = Make<RecordingParameter>(recording, 1);
  set->held->doubleValue->value = 42.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.failing) + (c.handsOutObject ? " with an object" : ""));
    recording.calls.clear();
    recording.failures = {{c.failing, {kHostCode, c.handsOutObject}}};
    // Not the usual zero, to show that a failed read writes nothing at all.
    double value = -1.5;
    EXPECT_EQ(ReadDouble(set.get(), 1, &value), kHostCode);
    EXPECT_EQ(value, -1.5);
    EXPECT_EQ(recording.calls, c.calls);
    ExpectBalanced();
  }
}

TEST_F(BuilderTest, OnlyTheLowByteOfAnOnOffValueCounts) {
  struct Case {
    int32_t answer;
    bool expected;
  };
  // Only the low byte decides. 256 and -256 have a zero low byte and read false; 257 and
  // 0x7F000080 read true.
  const Case cases[] = {{0, false},  {1, true},     {256, false},
                        {257, true}, {-256, false}, {0x7F000080, true}};
  set->held = Make<RecordingParameter>(recording, 5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    set->held->booleanValue->value = c.answer;
    // Preset to the opposite, so the reader must write the result.
    bool on = !c.expected;
    EXPECT_EQ(ReadBoolean(set.get(), 0, &on), kResultOk);
    EXPECT_EQ(on, c.expected);
  }
}

// Each effect reads its parameters once a frame, in index order, each through the value
// interface of its kind, and releases every object it got.
TEST_F(BuilderTest, EffectsReadTheirParametersInIndexOrder) {
  struct Case {
    const char* module;
    std::vector<const char*> valueInterfaces;  // by index
  };
  const Case cases[] = {
      {"LumovMirror", {"IChoiceValue", "IChoiceValue"}},
      {"LumovMultiple",
       {"IIntegerValue", "IIntegerValue", "IIntegerValue", "IIntegerValue", "IIntegerValue"}},
      {"LumovHotspot",
       {"IDoubleValue", "IDoubleValue", "IDoubleValue", "IDoubleValue", "IBooleanValue",
        "IBooleanValue", "IBooleanValue", "IDoubleValue"}},
      {"LumovHotspotMove",
       {"IChoiceValue", "IDoubleValue", "IDoubleValue", "IDoubleValue", "IDoubleValue",
        "IDoubleValue", "IDoubleValue", "IBooleanValue", "IBooleanValue", "IBooleanValue"}},
      {"LumovReverse", {}},
  };
  // One double-kind parameter answers every index. Since its value objects ignore the kind, every
  // read an effect makes succeeds.
  set->held = Make<RecordingParameter>(recording, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    EffectRig rig(c.module);
    rig.SetInput(MakeImage(ShapeOf(8, 6)));
    host::EffectInstance& host = rig.Instance();
    recording.calls.clear();
    // All three steps run with the recording set in place of the rig's parameters, so every
    // parameter read lands in the log.
    for (auto step :
         {&IRenderEffect::ProcessBegin, &IRenderEffect::Process, &IRenderEffect::ProcessEnd})
      EXPECT_EQ((rig.Effect()->*step)(&host.Output(), host.Inputs(), set.get(), &rig.Position(),
                                      &rig.Images()),
                kResultOk);
    Calls expected;
    // For each index: the parameter, the value object of its kind, one GetValue, then the value
    // and the parameter released in that order. LumovReverse is expected to read nothing.
    for (size_t index = 0; index < c.valueInterfaces.size(); ++index) {
      expected.push_back(Call("set.GetParameter", index, "IParameter"));
      expected.push_back(Call("parameter.GetValueObject", c.valueInterfaces[index]));
      expected.insert(expected.end(), {"value.GetValue", "value.Release", "parameter.Release"});
    }
    EXPECT_EQ(recording.calls, expected);
  }
}

// The readers against the host's own parameters, declared through the builder.
class HostParametersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A builder against the host's own set and factory, declaring choice, real, on/off and integer
    // parameters at indices 0 to 3.
    ParameterBuilder builder(set.get(), factory.get());
    const std::vector<const char16_t*> labels = {u"One", u"Two", u"Three"};
    ASSERT_EQ(builder.AddChoiceParameter(u"Choice", 0, 2, 3, &labels), kResultOk);
    ASSERT_EQ(builder.AddDoubleParameter(u"Real", 1, 12.5, 0.1, -100, 100, -1, -1), kResultOk);
    ASSERT_EQ(builder.AddBooleanParameter(u"OnOff", 2, 1), kResultOk);
    ASSERT_EQ(builder.AddIntegerParameter(u"Integer", 3, -7, 1, -10, 10, -1, -1), kResultOk);
  }
  void TearDown() override {
    // After each test every host object is back to a single reference, so the readers released all
    // they took.
    EXPECT_EQ(set->GetRefCount(), 1);
    EXPECT_EQ(factory->GetRefCount(), 1);
    for (const auto& parameter : set->Parameters()) {
      EXPECT_EQ(parameter->GetRefCount(), 1);
      EXPECT_EQ(parameter->ValueObject()->GetRefCount(), 1);
      EXPECT_EQ(parameter->DefaultObject()->GetRefCount(), 1);
    }
  }

  ComRef<host::ParameterSet> set = host::New<host::ParameterSet>();
  ComRef<host::ParameterFactory> factory = host::New<host::ParameterFactory>();
};

TEST_F(HostParametersTest, ReadersGiveTheDefaultThenTheValueTheHostSets) {
  int32_t choice = 0;
  double real = 0.0;
  bool onOff = false;
  int32_t integer = 0;
  // The first reads give the declared defaults; the second reads give the values set below.
  EXPECT_EQ(ReadChoice(set.get(), 0, &choice), kResultOk);
  EXPECT_EQ(ReadDouble(set.get(), 1, &real), kResultOk);
  EXPECT_EQ(ReadBoolean(set.get(), 2, &onOff), kResultOk);
  EXPECT_EQ(ReadInteger(set.get(), 3, &integer), kResultOk);
  EXPECT_EQ(choice, 2);
  EXPECT_EQ(real, 12.5);
  EXPECT_TRUE(onOff);
  EXPECT_EQ(integer, -7);

  // Find gives the host's parameter at an index; these are the values the readers must return
  // next.
  set->Find(0)->SetValue(1);
  set->Find(1)->SetValue(-3.25);
  set->Find(2)->SetValue(0);
  set->Find(3)->SetValue(9);
  EXPECT_EQ(ReadChoice(set.get(), 0, &choice), kResultOk);
  EXPECT_EQ(ReadDouble(set.get(), 1, &real), kResultOk);
  EXPECT_EQ(ReadBoolean(set.get(), 2, &onOff), kResultOk);
  EXPECT_EQ(ReadInteger(set.get(), 3, &integer), kResultOk);
  EXPECT_EQ(choice, 1);
  EXPECT_EQ(real, -3.25);
  EXPECT_FALSE(onOff);
  EXPECT_EQ(integer, 9);
  // The default objects keep the declared defaults.
  EXPECT_EQ(set->Find(1)->DefaultValue(), 12.5);
}

// Whatever number a user gives an integer kind, the host stores a value 32 bits can carry.
TEST_F(HostParametersTest, IntegerValuesAreTruncatedAndHeldTo32Bits) {
  // Values are truncated toward zero and clamped to the int32_t range, and NaN stores 0.
  // -2147483647 - 1 is written that way because 2147483648 does not fit in an int literal.
  const std::pair<double, int32_t> cases[] = {
      {7.9, 7}, {-7.9, -7}, {1e12, 2147483647}, {-1e12, -2147483647 - 1}, {std::nan(""), 0},
  };
  for (const auto& [given, stored] : cases) {
    SCOPED_TRACE(given);
    // The same integer parameter takes each value in turn; the last one set is the one read back.
    set->Find(3)->SetValue(given);
    int32_t integer = 0;
    EXPECT_EQ(ReadInteger(set.get(), 3, &integer), kResultOk);
    EXPECT_EQ(integer, stored);
  }
}

TEST_F(HostParametersTest, AMissingIndexLeavesThePresetAndReturnsTheContextsCode) {
  IParameter* none = nullptr;
  // The set's own code for an index it does not hold; each reader must return this code.
  const int32_t code = set->GetParameter(9, &IParameter::kIid, &none);
  ASSERT_NE(code, kResultOk);
  int32_t integer = 0;
  double real = 0.0;
  bool onOff = false;
  EXPECT_EQ(ReadInteger(set.get(), 9, &integer), code);
  EXPECT_EQ(ReadDouble(set.get(), 9, &real), code);
  EXPECT_EQ(ReadBoolean(set.get(), 9, &onOff), code);
  // Outputs keep their presets.
  EXPECT_EQ(integer, 0);
  EXPECT_EQ(real, 0.0);
  EXPECT_FALSE(onOff);
  // Asking with the value interface of another kind fails the same way.
  EXPECT_NE(ReadDouble(set.get(), 3, &real), kResultOk);
  EXPECT_EQ(real, 0.0);
}

}  // namespace
}  // namespace lumov::test
