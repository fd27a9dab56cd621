// The host checks a module file before the loader maps it: a damaged or unusual file in a
// plug-in folder is refused with a message naming it, instead of crashing or hanging the host.
#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "support.h"

namespace lumov::test {
namespace {

void CopyPrefix(const fs::path& from, const fs::path& to, uintmax_t bytes) {
  fs::copy_file(from, to);
  fs::resize_file(to, bytes);
}

// A length to cut `module` to past the start of its last segment in the file but before the end
// of its writable one: every segment starts within the cut file, and the one the loader writes to
// first (relocations) ends beyond it.
uintmax_t CutWithinTheWritableSegment(const fs::path& module) {
  std::ifstream in(module, std::ios::binary);
  ElfW(Ehdr) header{};
  in.read(reinterpret_cast<char*>(&header), sizeof header);
  uint64_t lastStart = 0;
  uint64_t writableEnd = 0;
  for (unsigned index = 0; index < header.e_phnum; ++index) {
    ElfW(Phdr) segment{};
    in.seekg(std::streamoff(header.e_phoff + index * sizeof segment));
    in.read(reinterpret_cast<char*>(&segment), sizeof segment);
    if (segment.p_filesz > 0) lastStart = std::max<uint64_t>(lastStart, segment.p_offset);
    if (segment.p_type == PT_LOAD && (segment.p_flags & PF_W) != 0)
      writableEnd = segment.p_offset + segment.p_filesz;
  }
  EXPECT_TRUE(in.good()) << module;
  EXPECT_LT(lastStart + 1, writableEnd) << module << ": no segment ends after the last one starts";
  return (lastStart + writableEnd + 1) / 2;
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
      {"cut past the start of its last segment",
       [&](const fs::path& m) { CopyPrefix(original, m, CutWithinTheWritableSegment(original)); },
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
