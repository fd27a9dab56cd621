// The host checks a module file before the loader maps it: a damaged or unusual file in a
// plug-in folder is refused with a message naming it, instead of crashing or hanging the host.
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "support.h"

namespace lumov::test {
namespace {

void CopyPrefix(const fs::path& from, const fs::path& to, uintmax_t bytes) {
  fs::copy_file(from, to);
  fs::resize_file(to, bytes);
}

struct BadModuleCase {
  const char* name;
  std::function<void(const fs::path& module)> make;
  const char* problem;
};

TEST(PluginModuleTest, ADamagedOrUnusualModuleFileIsRefusedWithItsName) {
  const fs::path original = PluginPath("LumovMirror");
  const BadModuleCase cases[] = {
      // The loaded segments of every build lie in the first pages; what follows them (debug
      // information) is not loaded, so a file cut there still works.
      {"cut within its first page", [&](const fs::path& m) { CopyPrefix(original, m, 2048); },
       "truncated"},
      {"cut within its code", [&](const fs::path& m) { CopyPrefix(original, m, 16384); },
       "truncated"},
      {"a FIFO", [](const fs::path& m) { ASSERT_EQ(::mkfifo(m.c_str(), 0600), 0); },
       "not a regular file"},
      {"a folder", [](const fs::path& m) { fs::create_directory(m); }, "not a regular file"},
      {"empty", [](const fs::path& m) { std::ofstream{m}; }, "not a shared object"},
      {"text", [](const fs::path& m) { std::ofstream{m} << "not a module\n"; },
       "not a shared object"},
  };
  for (const BadModuleCase& badCase : cases) {
    SCOPED_TRACE(badCase.name);
    TempDir dir;
    const fs::path module = dir / "LumovMirror.fex";
    badCase.make(module);
    std::string error;
    EXPECT_EQ(host::PluginModule::Load(module.string(), &error), nullptr);
    EXPECT_NE(error.find(module.string()), std::string::npos) << error;
    EXPECT_NE(error.find(badCase.problem), std::string::npos) << error;
  }
}

TEST(PluginModuleTest, AnIntactCopyOfAModuleLoadsAndRegisters) {
  TempDir dir;
  const fs::path module = dir / "LumovMirror.fex";
  fs::copy_file(PluginPath("LumovMirror"), module);
  std::string error;
  auto loaded = host::PluginModule::Load(module.string(), &error);
  ASSERT_NE(loaded, nullptr) << error;
  EXPECT_TRUE(loaded->Register(&error).has_value()) << error;
}

}  // namespace
}  // namespace lumov::test
