// The Windows modules as a Windows host meets them, under Wine: loaded with LoadLibrary, their
// module entry, the log files in the root of the current drive, registration, reference counts
// through every interface, unloading, and every effect's output against the Linux modules'.
// One module per run, from a directory of drive C:
//   windows_module_tests MODULE PLUGIN_DIR EXPECTED_DIR
#include <windows.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "render_cases.h"

namespace lumov::test {
namespace {

// ---- Checks: each failure is counted and reported with its place. ----

int failures = 0;

// Counts every failed check; Run compares this count before and after each test to decide whether
// that test passed.
void Fail(const char* file, int line, const std::string& message) {
  ++failures;
  std::printf("%s:%d: %s\n", file, line, message.c_str());
}

// Quotes text so that an empty string or stray spaces show in a failure message.
std::string Show(const std::string& text) {
  return "\"" + text + "\"";
}
// UTF-16 text is converted with host::ToUtf8 and then quoted like any other string.
std::string Show(const std::u16string& text) {
  return Show(host::ToUtf8(text));
}
// Pointers are printed with %p, so CheckEqual can report two interface pointers that differ.
std::string Show(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", pointer);
  return text;
}
// The constraint keeps pointers and strings on the overloads above; a bool counts as arithmetic
// and prints as 1 or 0.
template <class T>
requires std::is_arithmetic_v<T> std::string Show(T value) {
  return std::to_string(value);
}

// Returns whether the values matched, so callers can write `if (!CHECK_EQ(...)) continue;`. Each
// type compared must have a Show overload, or this does not compile.
template <class A, class B>
bool CheckEqual(const A& actual, const B& expected, const char* what, const char* file, int line) {
  if (actual == expected) return true;
  Fail(file, line, std::string(what) + " is " + Show(actual) + ", expected " + Show(expected));
  return false;
}

// The comma operator reports the failure and then yields false, so CHECK can be used inside an if
// like a plain condition; the stringified condition is the message.
#define CHECK(condition) \
  ((condition) ? true : (Fail(__FILE__, __LINE__, "check failed: " #condition), false))
// #actual puts the source text of the checked expression into the message, for example
// "registration->name is ...".
#define CHECK_EQ(actual, expected) CheckEqual((actual), (expected), #actual, __FILE__, __LINE__)

// ---- The modules, written out here so that a wrong constant in the modules shows. ----

constexpr GUID kRootIid = "{D0412A67-8488-491F-8210-D43A96922C64}"_guid;
constexpr GUID kRenderEffectIid = "{AC5709C0-2B88-4650-96D6-671629FC5293}"_guid;
constexpr GUID kFrameAccessIid = "{D769F4DC-7EA5-4051-8B05-F520EC36CDDD}"_guid;
constexpr GUID kPropertiesIid = "{295050F4-5A76-460D-BD76-D6BAB46AA444}"_guid;
// ReferenceCountsThroughEveryInterface expects IsSupported to return 1 for this id.
constexpr GUID kSupportedFeature = "{816398F2-E6E3-4A06-9331-0CC13195257F}"_guid;
// An id that no module answers; QueryInterface must return kNoInterface and set the out pointer to
// null.
constexpr GUID kUnknownIid = "{00000000-1111-2222-3333-444444444444}"_guid;

// One row per module; the module is picked by matching argv[1] against name.
struct ModuleCase {
  const char* name;
  const char* displayName;
  GUID classId;
  // Compared as a whole array with the inputs that registration reports.
  std::array<int32_t, 2> inputs;
  // The class name that begins the Initialize and Destructor lines of the log.
  const char* effectClass;
  const char* createLine;  // what createEffect logs for the module's own class
  bool framesAccess;       // answers IFrameAccess
};

// clang-format off
constexpr ModuleCase kModules[] = {
    {"LumovMirror", "Mirror (V1.2 by Lumo)", "{2CF5CDA2-BA06-4102-8E1B-FEEB6D83D1F9}"_guid,
     {1, -1}, "Mirror", "createEffect GUID=754306466", false},
    {"LumovMultiple", "Multiple (V1.1 by Lumo)", "{7A6FEFC1-E03C-479D-9B65-7B7B54EAF993}"_guid,
     {1, 4}, "Multiple", "createEffect GUID=2054156225", false},
    {"LumovHotspot", "Hotspot (V1.0 by Lumo)", "{C0340313-02D5-4D8E-ABFB-DF916DE4659B}"_guid,
     {1, 4}, "RenderHotspot", "createEffect: RenderHotspot", false},
    {"LumovHotspotMove", "HotspotMove (V1.0 by Lumo)", "{6AB20A8B-64ED-4BA9-B327-2C2BE469C4B8}"_guid,
     {1, 4}, "RenderHotspotMove", "createEffect: RenderHotspotMove", false},
    {"LumovReverse", "Reverse (V1.1 by Lumo)", "{79FB05E4-D87E-41F2-AB96-966343AD58E5}"_guid,
     {1, -1}, "RenderReverse", "createEffect: RenderReverse", true},
};
// clang-format on

#if defined(_WIN64)
constexpr const char* kExportNames[] = {"createEffect", "registerEffects"};
// The names as the other architecture would spell them, bare or with stdcall decoration; they must
// not resolve. Index i holds the name of ordinal i + 1.
constexpr const char* kForeignNames[] = {"_createEffect@4", "_registerEffects@8"};
#else
// On 32-bit Windows the exports carry stdcall decoration: ordinal 1 is createEffect and ordinal 2
// is registerEffects.
constexpr const char* kExportNames[] = {"_createEffect@4", "_registerEffects@8"};
constexpr const char* kForeignNames[] = {"createEffect", "registerEffects"};
#endif

// The line the entry function writes before each DllMain line; expected logs hold it once at load
// and once at unload.
const char kEntryLine[] = "=========================== DllMain called ===========================";
// Expected after the date stamp when the module had to create the log file; kActualLogNotice is
// expected when the file already existed.
const char kNewLogNotice[] = "*INFO* New log file opened    *************************";
const char kActualLogNotice[] = "*INFO* Actual log file opened *************************";
const char kClosedNotice[] = "*INFO* Log file closed        *************************";

// Both directories are set once in Run from argv, already converted by WindowsPath, and are only
// read by the tests.
std::string pluginDir;
std::string expectedDir;

// Modules are looked up as NAME.fex inside the plugin directory.
std::string ModulePath(const ModuleCase& module) {
  return pluginDir + "\\" + module.name + ".fex";
}

// Throws when loading fails; Run catches the exception and counts it as one failure of the running
// test.
std::unique_ptr<host::PluginModule> Load(const ModuleCase& module) {
  std::string error;
  auto loaded = host::PluginModule::Load(ModulePath(module), &error);
  if (loaded == nullptr) throw std::runtime_error(error);
  return loaded;
}

// The module that holds the given export; the load address that the entry function logs.
uintptr_t ModuleHandleOf(const void* function) {
  // FROM_ADDRESS treats the pointer as an address inside the module, and UNCHANGED_REFCOUNT takes
  // no reference, so the checks that the module unloads are not held up. If the call fails, handle
  // stays null and 0 is returned.
  HMODULE handle = nullptr;
  ::GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      static_cast<LPCSTR>(function), &handle);
  return reinterpret_cast<uintptr_t>(handle);
}

// PRIXPTR prints the handle in upper-case hex without 0x. Reason 1 is DLL_PROCESS_ATTACH and 0 is
// DLL_PROCESS_DETACH, the only two reasons the expected logs hold.
std::string EntryLine(uintptr_t handle, int reason) {
  char text[80];
  std::snprintf(text, sizeof text, "DllMain Handle=%" PRIXPTR " Reason_for_call=%d", handle,
                reason);
  return text;
}

// ---- Files. ----

bool Exists(const std::string& path) {
  // True for a directory as well as a file.
  return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A missing file reads as an empty string, which OutputsAsOnLinux takes as a missing expected
// output.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Binary mode writes CR LF exactly as given; empty content still creates the file, which is how
// the marker is made.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The module's log, backup and marker files in the root of the current drive (drive C), removed
// before the test and after it.
class RootFiles {
 public:
  // Leftovers from an earlier run are removed first. The .sem marker is created only when `marker`
  // is set; LogStaysOffWithoutMarker runs without it.
  RootFiles(const ModuleCase& module, bool marker)
      : base(std::string("C:\\") + module.name), log(base + ".LOG"), backup(base + ".BAK") {
    Remove();
    if (marker) WriteFile(base + ".sem", "");
  }
  // Removes the files even when a test returns early.
  ~RootFiles() { Remove(); }
  // A copy would remove the same files when it is destroyed, while the original is still in use.
  RootFiles(const RootFiles&) = delete;
  RootFiles& operator=(const RootFiles&) = delete;

  // The log path is absolute in C:\, not relative to the current directory.
  const std::string& Log() const { return log; }
  const std::string& Backup() const { return backup; }

 private:
  void Remove() {
    // Deleting a file that is not there just fails, and that result is ignored.
    for (const std::string& path : {log, backup, base + ".sem"}) ::DeleteFileA(path.c_str());
  }

  // Must stay declared before log and backup, whose initializers read it.
  std::string base;
  std::string log;
  std::string backup;
};

// The lines of a file written in text mode, which must end each line with CR LF; the stamp of
// every line ("HH:MM:SS ") is checked and left off.
std::vector<std::string> LogMessages(const std::string& path) {
  // Reads in binary so the CR of each CR LF stays visible.
  const std::string content = ReadFile(path);
  std::vector<std::string> messages;
  // Only the first line without CR LF is reported, so a file written with bare LF gives one
  // failure, not one per line.
  bool lineEndsReported = false;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    // end > start keeps content[end - 1] inside the current line. A last line with no newline gets
    // npos here and is reported.
    const bool crLf = end != std::string::npos && end > start && content[end - 1] == '\r';
    if (!crLf && !lineEndsReported) {
      Fail(__FILE__, __LINE__,
           path + ": line " + std::to_string(messages.size() + 1) + " does not end with CR LF");
      lineEndsReported = true;
    }
    // A final chunk without a newline runs to the end of the file.
    if (end == std::string::npos) end = content.size();
    // Drops the CR, so "12:00:01 text\r\n" becomes "12:00:01 text".
    const std::string line = content.substr(start, crLf ? end - 1 - start : end - start);
    // The stamp is nine characters, "HH:MM:SS ", with colons at 2 and 5 and a space at 8.
    bool stamped = line.size() >= 9 && line[2] == ':' && line[5] == ':' && line[8] == ' ';
    for (size_t digit : {0, 1, 3, 4, 6, 7}) stamped = stamped && std::isdigit(uint8_t(line[digit]));
    if (!stamped) Fail(__FILE__, __LINE__, path + ": no time stamp in " + Show(line));
    // An unstamped line is kept whole, so CheckLines shows it as it was written.
    messages.push_back(stamped ? line.substr(9) : line);
    // After a final "\r\n", start equals the size and the loop ends, so no empty message is added.
    start = end + 1;
  }
  return messages;
}

// Walks to the longer of the two lists and shows "(none)" for a missing line, so extra, missing
// and differing lines are each reported.
void CheckLines(const std::vector<std::string>& actual, const std::vector<std::string>& expected,
                const char* what) {
  for (size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
    const std::string got = i < actual.size() ? actual[i] : "(none)";
    const std::string wanted = i < expected.size() ? expected[i] : "(none)";
    if (got != wanted) {
      Fail(__FILE__, __LINE__,
           std::string(what) + " line " + std::to_string(i + 1) + ": " + Show(got) + ", expected " +
               Show(wanted));
    }
  }
}

// The date stamp of the logs' notices for the local date of now: "DD.MM.YYYY ".
std::string DateStamp() {
  // localtime_s follows the TZ set through SetTimeZone, the same zone the modules see.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_s(&local, &now);
  char text[20];
  // tm_mon counts from 0 and tm_year from 1900; the trailing space matches the layout of the
  // notices' prefix.
  std::snprintf(text, sizeof text, "%02d.%02d.%04d ", local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900);
  return text;
}

// The time zone of every module in the process: they share the system's C runtime.
void SetTimeZone(const std::string& setting) {
  ::_putenv(setting.c_str());
  ::_tzset();
}

// A zone where it is about noon now, so that no date changes while the tests run.
std::string NoonZone() {
  // The offset in TZ is UTC minus local time. At 15 UTC this gives "TZ=LMT3", so local time is 15
  // - 3 = 12; at 3 UTC it gives "TZ=LMT-9", so local time is 3 + 9 = 12.
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_s(&utc, &now);
  return "TZ=LMT" + std::to_string(utc.tm_hour - 12);
}

// Computed once in Run; DateChangeNotice restores it after moving the zone.
std::string noonZone;

// ---- Tests. ----

void ExportsByNameAndOrdinal(const ModuleCase& module) {
  // Loaded with LoadLibraryA directly rather than through PluginModule, so the export table itself
  // is examined.
  HMODULE handle = ::LoadLibraryA(ModulePath(module).c_str());
  if (!CHECK(handle != nullptr)) return;
  for (int ordinal = 1; ordinal <= 2; ++ordinal) {
    const char* name = kExportNames[ordinal - 1];
    auto byName = reinterpret_cast<void*>(::GetProcAddress(handle, name));
    // MAKEINTRESOURCEA asks for the export by ordinal, and the result must be the same function as
    // the lookup by name.
    auto byOrdinal = reinterpret_cast<void*>(::GetProcAddress(handle, MAKEINTRESOURCEA(ordinal)));
    if (!CHECK(byName != nullptr)) std::printf("  export %s missing\n", name);
    CHECK_EQ(byOrdinal, byName);
    CHECK(::GetProcAddress(handle, kForeignNames[ordinal - 1]) == nullptr);
  }
  // A third ordinal must not exist, so the module exports exactly these two.
  CHECK(::GetProcAddress(handle, MAKEINTRESOURCEA(3)) == nullptr);
  ::FreeLibrary(handle);
}

void LogStaysOffWithoutMarker(const ModuleCase& module) {
  // Without the .sem marker, no log may appear even after registration, creation, Initialize and
  // release.
  RootFiles files(module, false);
  {
    auto loaded = Load(module);
    CHECK(loaded->Register().has_value());
    // CreateEffect returns the export; calling it with the class id makes a new object.
    IRenderEffect* effect = loaded->CreateEffect()(&module.classId);
    if (CHECK(effect != nullptr)) {
      // A new object starts at count 0 (checked in ReferenceCountsThroughEveryInterface), so this
      // AddRef is the only reference and the Release must return 0.
      effect->AddRef();
      effect->Initialize();
      CHECK_EQ(effect->Release(), 0);
    }
  }
  // Checked after the scope closes, once the module has been unloaded.
  CHECK(!Exists(files.Log()));
}

DWORD WINAPI DoNothing(void*) {
  return 0;
}

// From load to unload, in the root of the current drive and not in the current directory. A
// thread started and ended meanwhile is not announced to the module's entry function.
void LogOfRegistrationBetweenEntryLines(const ModuleCase& module) {
  RootFiles files(module, true);
  uintptr_t handle = 0;
  {
    auto loaded = Load(module);
    // The address of the registerEffects export identifies the module, and its handle is what the
    // entry lines print.
    handle = ModuleHandleOf(reinterpret_cast<const void*>(loaded->RegisterEffects()));
    CHECK(handle != 0);
    CHECK(loaded->Register().has_value());
    // Starting and ending a thread would bring thread attach and detach calls to the entry
    // function; the expected log holds only the process attach and detach lines.
    HANDLE thread = ::CreateThread(nullptr, 0, DoNothing, nullptr, 0, nullptr);
    if (CHECK(thread != nullptr)) {
      ::WaitForSingleObject(thread, INFINITE);
      ::CloseHandle(thread);
    }
  }
  // A relative "NAME.LOG" would resolve to C:\lumov-cwd, the current directory set in Run.
  CHECK(!Exists(std::string(module.name) + ".LOG"));
  const std::string date = DateStamp();
  CheckLines(LogMessages(files.Log()),
             {date + kNewLogNotice, kEntryLine, EntryLine(handle, 1), "registerEffects (Start)",
              "AddInputs return=0", "Loader return=0H",
              std::string("########## Effect [") + module.displayName + "] registered ##########",
              "registerEffects (End)", kEntryLine, EntryLine(handle, 0), date + kClosedNotice},
             "log");
}

void RegistrationValues(const ModuleCase& module) {
  auto loaded = Load(module);
  std::string error;
  const auto registration = loaded->Register(&error);
  if (!CHECK(registration.has_value())) return;
  CHECK_EQ(registration->name, host::ToUtf16(module.displayName));
  CHECK_EQ(registration->category, std::u16string(u"Lumo Video Plugins"));
  CHECK_EQ(registration->version, std::u16string(u"1.0"));
  // classId is optional in the registration; both presence and value are checked.
  CHECK(registration->classId.has_value() && *registration->classId == module.classId);
  CHECK(registration->inputs == module.inputs);
  CHECK((registration->options == std::array<int32_t, 3>{1, 0, 0}));
  // Passing an interface id instead of the class id must give no object.
  CHECK(loaded->CreateEffect()(&kRenderEffectIid) == nullptr);
}

// Every interface pointer of an object shares one count, and a host that drives the object
// through frames gets all its objects back with the references it started with.
void ReferenceCountsThroughEveryInterface(const ModuleCase& module) {
  {
    auto loaded = Load(module);
    // The fresh object's count is 0; the QueryInterface below takes the first reference.
    IRenderEffect* effect = loaded->CreateEffect()(&module.classId);
    if (!CHECK(effect != nullptr)) return;
    CHECK_EQ(effect->GetRefCount(), 0);
    ComRef<IRenderEffect> render;
    CHECK_EQ(effect->QueryInterface(&kRenderEffectIid, render.PutVoid()), 0);
    // The IRenderEffect pointer is the object's own address.
    CHECK_EQ(static_cast<void*>(render.get()), static_cast<void*>(effect));
    ComRef<IEffectProperties> properties;
    CHECK_EQ(render->QueryInterface(&kPropertiesIid, properties.PutVoid()), 0);
    ComRef<IRootObject> root;
    // Asked through IEffectProperties, the root interface must still come back at the effect's
    // address.
    if (CHECK(properties)) CHECK_EQ(properties->QueryInterface(&kRootIid, root.PutVoid()), 0);
    CHECK_EQ(static_cast<void*>(root.get()), static_cast<void*>(effect));
    ComRef<IFrameAccess> access;
    // Only modules marked framesAccess answer IFrameAccess; the others must return kNoInterface
    // and leave access empty.
    CHECK_EQ(effect->QueryInterface(&kFrameAccessIid, access.PutVoid()),
             module.framesAccess ? 0 : int32_t(kNoInterface));
    CHECK_EQ(bool(access), module.framesAccess);
    // Preset to a non-null value so that the check below proves QueryInterface cleared it.
    void* unknown = effect;
    CHECK_EQ(effect->QueryInterface(&kUnknownIid, &unknown), int32_t(kNoInterface));
    CHECK(unknown == nullptr);

    // One reference each from render, properties and root, plus access where it was answered: 3 or
    // 4.
    const int32_t held = module.framesAccess ? 4 : 3;
    CHECK_EQ(effect->GetRefCount(), held);
    // AddRef through any interface must raise the count seen through the effect pointer, showing
    // that all interfaces share one counter.
    for (IRootObject* pointer : std::initializer_list<IRootObject*>{render.get(), properties.get(),
                                                                    root.get(), access.get()}) {
      if (pointer == nullptr) continue;
      CHECK_EQ(pointer->AddRef(), held + 1);
      CHECK_EQ(effect->GetRefCount(), held + 1);
      CHECK_EQ(pointer->Release(), held);
    }
    if (properties) CHECK_EQ(properties->IsSupported(&kSupportedFeature), 1);
    // After these Resets only render holds the object, so its count is 1.
    access.Reset();
    root.Reset();
    properties.Reset();
    CHECK_EQ(render->GetRefCount(), 1);
    // Detach hands the last reference over, so ComRef does not release it a second time and the
    // Release must return 0.
    CHECK_EQ(render.Detach()->Release(), 0);
  }

  // Second half: one render case of this module, driven frame by frame through CaseRenderer.
  for (const RenderCase& renderCase : RenderCases()) {
    if (std::strcmp(renderCase.module, module.name) != 0) continue;
    std::string error;
    auto renderer = CaseRenderer::Create(renderCase, pluginDir, error);
    if (!CHECK(renderer != nullptr)) {
      std::printf("  %s\n", error.c_str());
      return;
    }
    // Each clip image's count is recorded before rendering and must be the same afterwards.
    std::vector<std::pair<IRootObject*, int32_t>> counts;
    for (const ComRef<host::Image>& image : renderer->Clip())
      counts.emplace_back(image.get(), image->GetRefCount());
    for (int32_t frame = 0; frame < renderCase.frames; ++frame)
      CHECK(renderer->RenderFrame(frame, error));
    // The module's first case is enough: every effect shares the counting code.
    host::EffectInstance& instance = renderer->Instance();
    // ReleaseEffect must return 0, meaning the effect is destroyed and holds nothing more.
    CHECK_EQ(instance.ReleaseEffect(), 0);
    // Clears the input, so Input().Get() below is null and is skipped by the null check.
    instance.Input().Set({});
    // Each host object is then held only by the test's own reference, a count of 1.
    for (IRootObject* object : std::initializer_list<IRootObject*>{
             &instance.Parameters(), &instance.Factory(), &instance.Images(), &instance.Position(),
             &instance.Input(), &instance.Output(), &renderer->Source(), instance.Output().Get(),
             instance.Input().Get()})
      if (object != nullptr) counts.emplace_back(object, 1);
    // Each parameter, its value object and its default object must be back at a count of 1.
    for (const auto& parameter : instance.Parameters().Parameters()) {
      CHECK_EQ(parameter->GetRefCount(), 1);
      counts.emplace_back(parameter->ValueObject(), 1);
      counts.emplace_back(parameter->DefaultObject(), 1);
    }
    for (const auto& [object, count] : counts) CHECK_EQ(object->GetRefCount(), count);
    // Stops after the module's first case.
    return;
  }
}

// The closing notice is written at FreeLibrary, the module is gone afterwards, and the next load
// starts from a fresh module state: its instance numbers start at 1 again.
void FreeLibraryUnloadsAndReloadStartsAfresh(const ModuleCase& module) {
  // The same RootFiles covers both loads, so the log persists and the second load appends to it.
  RootFiles files(module, true);
  const std::string date = DateStamp();
  std::vector<std::string> expected;
  for (int load = 0; load < 2; ++load) {
    // Two objects on the first load and one on the second, so a renumbering from 1 shows on the
    // second load.
    const int objects = load == 0 ? 2 : 1;
    uintptr_t handle = 0;
    {
      auto loaded = Load(module);
      handle = ModuleHandleOf(reinterpret_cast<const void*>(loaded->RegisterEffects()));
      std::vector<IRenderEffect*> effects;
      for (int i = 0; i < objects; ++i) {
        IRenderEffect* effect = loaded->CreateEffect()(&module.classId);
        if (!CHECK(effect != nullptr)) return;
        effect->AddRef();
        effect->Initialize();
        effects.push_back(effect);
      }
      for (IRenderEffect* effect : effects) CHECK_EQ(effect->Release(), 0);
    }
    // Looking the module up by its full path gives null once FreeLibrary has unloaded it.
    CHECK(::GetModuleHandleA(ModulePath(module).c_str()) == nullptr);

    // `expected` collects both loads: the first load creates the log, and the second finds it and
    // writes the Actual notice.
    expected.push_back(date + (load == 0 ? kNewLogNotice : kActualLogNotice));
    expected.insert(expected.end(), {kEntryLine, EntryLine(handle, 1)});
    // Each object writes its create line and then its Initialize line with its instance number, in
    // creation order.
    for (int i = 1; i <= objects; ++i) {
      expected.push_back(module.createLine);
      expected.push_back(std::string(module.effectClass) +
                         "::Initialize of Instance: " + std::to_string(i));
    }
    // Destructor lines follow in release order, the same order as creation here.
    for (int i = 1; i <= objects; ++i)
      expected.push_back(std::to_string(i) + ": " + module.effectClass + "::Destructor");
    expected.insert(expected.end(), {kEntryLine, EntryLine(handle, 0), date + kClosedNotice});
    CheckLines(LogMessages(files.Log()), expected, load == 0 ? "first load" : "second load");
  }
}

// The local date is moved on between load and the next line: the time zone changes by 26 hours.
void DateChangeNotice(const ModuleCase& module) {
  RootFiles files(module, true);
  // TZ offsets give UTC minus local: -14 means UTC+14. This is set before load, so the first
  // notice carries this date.
  SetTimeZone("TZ=LMA-14");
  const std::string before = DateStamp();
  uintptr_t handle = 0;
  std::string after;
  {
    auto loaded = Load(module);
    handle = ModuleHandleOf(reinterpret_cast<const void*>(loaded->RegisterEffects()));
    // +12 means UTC-12, 26 hours behind the zone above, so the local date always differs; the next
    // line the module writes must report the change.
    SetTimeZone("TZ=LMB+12");
    after = DateStamp();
    CHECK(loaded->Register().has_value());
  }
  // Returns to the noon zone so that the tests that follow see a steady date.
  SetTimeZone(noonZone);
  CHECK(before != after);
  CheckLines(
      LogMessages(files.Log()),
      {before + kNewLogNotice, kEntryLine, EntryLine(handle, 1), after + "*INFO* Date changed",
       "registerEffects (Start)", "AddInputs return=0", "Loader return=0H",
       std::string("########## Effect [") + module.displayName + "] registered ##########",
       "registerEffects (End)", kEntryLine, EntryLine(handle, 0), after + kClosedNotice},
      "log");
}

// An existing log one line short of the limit: the first line after load fills it, it becomes
// the backup (replacing an older one), and a new log starts.
void RotationIntoTheBackup(const ModuleCase& module) {
  // The test writes 9999 lines, one short of the limit.
  constexpr int kLimit = 10000;
  RootFiles files(module, true);
  std::string old;
  std::vector<std::string> expectedBackup;
  for (int i = 1; i < kLimit; ++i) {
    expectedBackup.push_back("line " + std::to_string(i));
    // A valid stamp, so LogMessages accepts the old lines without failures.
    old += "00:00:00 " + expectedBackup.back() + "\r\n";
  }
  WriteFile(files.Log(), old);
  // This older backup must be replaced: the expected backup does not contain its line.
  WriteFile(files.Backup(), "00:00:00 an older backup\r\n");
  const std::string date = DateStamp();
  uintptr_t handle = 0;
  {
    // Only load and unload, with no registration between them.
    auto loaded = Load(module);
    handle = ModuleHandleOf(reinterpret_cast<const void*>(loaded->RegisterEffects()));
  }
  // The full log moves to the backup, which ends with the open notice, an entry line and the
  // notice that the limit was reached.
  expectedBackup.insert(
      expectedBackup.end(),
      {date + kActualLogNotice, kEntryLine, date + "*INFO*: Max length reached, log file closed"});
  CheckLines(LogMessages(files.Backup()), expectedBackup, "backup");
  CheckLines(LogMessages(files.Log()),
             {date + "*INFO* New log file opened", EntryLine(handle, 1), kEntryLine,
              EntryLine(handle, 0), date + kClosedNotice},
             "log");
}

// Each case's rendering is compared byte for byte with NAME.bin, written by expected_frames from
// the Linux modules.
void OutputsAsOnLinux(const ModuleCase& module) {
  int cases = 0;
  for (const RenderCase& renderCase : RenderCases()) {
    if (std::strcmp(renderCase.module, module.name) != 0) continue;
    ++cases;
    const std::string path = expectedDir + "\\" + renderCase.name + ".bin";
    const std::string expected = ReadFile(path);
    std::string error;
    const std::vector<uint8_t> actual = Render(renderCase, pluginDir, error);
    if (!CHECK(!actual.empty())) std::printf("  %s: %s\n", renderCase.name, error.c_str());
    if (!CHECK(!expected.empty())) std::printf("  no expected output %s\n", path.c_str());
    // A missing side has been reported above; there is nothing to compare.
    if (actual.empty() || expected.empty()) continue;
    if (!CHECK_EQ(actual.size(), expected.size())) continue;
    // Used only to place the first differing byte: with 4 frames of 12000 bytes, byte 12005 is
    // reported as frame 1, byte 5.
    const size_t frameBytes = actual.size() / size_t(renderCase.frames);
    for (size_t i = 0; i < actual.size(); ++i) {
      if (actual[i] != uint8_t(expected[i])) {
        Fail(__FILE__, __LINE__,
             std::string(renderCase.name) + ": frame " + std::to_string(i / frameBytes) +
                 ", byte " + std::to_string(i % frameBytes) + " is " + Show(int(actual[i])) +
                 ", on Linux " + Show(int(uint8_t(expected[i]))));
        // One report per case, at its first differing byte.
        break;
      }
    }
  }
  // A module with no render case fails here rather than passing with nothing checked.
  CHECK(cases > 0);
}

struct Test {
  const char* name;
  void (*run)(const ModuleCase& module);
};

// Run in this order for the module named on the command line, each counted as passed when it adds
// no failure.
constexpr Test kTests[] = {
    {"ExportsByNameAndOrdinal", ExportsByNameAndOrdinal},
    {"LogStaysOffWithoutMarker", LogStaysOffWithoutMarker},
    {"LogOfRegistrationBetweenEntryLines", LogOfRegistrationBetweenEntryLines},
    {"RegistrationValues", RegistrationValues},
    {"ReferenceCountsThroughEveryInterface", ReferenceCountsThroughEveryInterface},
    {"FreeLibraryUnloadsAndReloadStartsAfresh", FreeLibraryUnloadsAndReloadStartsAfresh},
    {"DateChangeNotice", DateChangeNotice},
    {"RotationIntoTheBackup", RotationIntoTheBackup},
    {"OutputsAsOnLinux", OutputsAsOnLinux},
};

// A path of the Linux file system as Wine shows it, on drive Z.
std::string WindowsPath(std::string path) {
  // Relative paths and paths already in Windows form are returned unchanged; "/tmp/plugins"
  // becomes "Z:\tmp\plugins".
  if (path.empty() || path[0] != '/') return path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return "Z:" + path;
}

int Run(int argc, char** argv) {
  // Unbuffered output, so every printed line is already out before the next call into a module.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const ModuleCase* module = nullptr;
  // module stays null when the argument count is wrong, which leads to the usage message.
  for (const ModuleCase& candidate : kModules)
    if (argc == 4 && std::strcmp(argv[1], candidate.name) == 0) module = &candidate;
  if (module == nullptr) {
    std::fprintf(stderr, "usage: %s MODULE PLUGIN_DIR EXPECTED_DIR\n", argv[0]);
    return 2;
  }
  // The zone is set before any module is loaded, since all modules share the C runtime's zone.
  noonZone = NoonZone();
  SetTimeZone(noonZone);
  pluginDir = WindowsPath(argv[2]);
  expectedDir = WindowsPath(argv[3]);
  // A module that wrote its files to the current directory rather than the drive's root would
  // leave them here.
  char directory[MAX_PATH] = {};
  ::GetCurrentDirectoryA(MAX_PATH, directory);
  // RootFiles uses C:\, which is the root of the current drive only when the test starts on drive
  // C.
  if (std::strncmp(directory, "C:\\", 3) != 0) {
    std::fprintf(stderr, "run from drive C (the current directory is %s)\n", directory);
    return 2;
  }
  ::CreateDirectoryA("C:\\lumov-cwd", nullptr);
  // From here on the current directory is C:\lumov-cwd, where LogOfRegistrationBetweenEntryLines
  // looks for stray logs.
  if (!::SetCurrentDirectoryA("C:\\lumov-cwd")) {
    std::fprintf(stderr, "cannot make C:\\lumov-cwd the current directory\n");
    return 2;
  }

  int failed = 0;
  for (const Test& test : kTests) {
    std::printf("[ RUN      ] %s.%s\n", module->name, test.name);
    // A test passes when it adds nothing to this count.
    const int before = failures;
    try {
      test.run(*module);
    } catch (const std::exception& error) {
      Fail(__FILE__, __LINE__, std::string("exception: ") + error.what());
    }
    const bool passed = failures == before;
    failed += passed ? 0 : 1;
    std::printf("[ %s ] %s.%s\n", passed ? "      OK" : " FAILED ", module->name, test.name);
  }
  // The exit code is 0 only when every test passed.
  std::printf("%s: %d of %zu tests passed\n", module->name, int(std::size(kTests)) - failed,
              std::size(kTests));
  return failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace lumov::test

int main(int argc, char** argv) {
  return lumov::test::Run(argc, argv);
}
