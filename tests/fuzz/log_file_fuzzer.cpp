// The log's start-up on whatever a log file may hold, followed by a few messages: it opens only
// a regular file, counts no more than the rotation needs, and keeps its count in bounds.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "log_file.h"

namespace fs = std::filesystem;

namespace {

// Made once per process with a unique name under the temporary directory and reused for every
// input.
const fs::path& Directory() {
  static const fs::path directory = [] {
    std::string pattern = (fs::temp_directory_path() / "lumov-log-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return directory;
}

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "log: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzedDataProvider data(bytes, size);
  const fs::path& directory = Directory();
  // Removes what the last input left: a directory, a fifo, a link or files.
  for (const auto& entry : fs::directory_iterator(directory)) fs::remove_all(entry.path());
  const fs::path log = directory / "Test.LOG";
  // Negative and zero limits are included.
  const int32_t limit = data.ConsumeIntegralInRange<int32_t>(-20, 60);
  const int kind = data.ConsumeIntegralInRange<int>(0, 5);
  const int messages = data.ConsumeIntegralInRange<int>(0, 80);
  const std::string message = data.ConsumeRandomLengthString(1300);
  const std::string content = data.ConsumeRemainingBytesAsString();
  // Kinds 1 to 3 put a directory, a fifo or a link in place of the log; 4 and 5 write the input's
  // bytes both as the log and as Test.BAK.
  switch (kind) {
    case 0:
      break;  // no file yet
    case 1:
      fs::create_directory(log);
      break;
    case 2:
      Check(::mkfifo(log.c_str(), 0600) == 0, "mkfifo");
      break;
    case 3:
      std::ofstream(directory / "other", std::ios::binary) << content;
      fs::create_symlink(directory / "other", log);
      break;
    default:
      std::ofstream(log, std::ios::binary) << content;
      std::ofstream(directory / "Test.BAK", std::ios::binary) << content;
      break;
  }
  {
    // The scope closes the log before the linked file is read back below.
    lumov::LogFile file((directory / "Test").string(), limit, nullptr);
    Check(file.IsActive() == (kind == 0 || kind >= 4), "a regular file, and only that, is used");
    if (file.IsActive()) {
      // One more line is allowed at start, two after each message.
      Check(file.LineCount() >= 1 && file.LineCount() <= file.MaxLines() + 1, "count at start");
      for (int i = 0; i < messages; ++i) {
        file.Write("%d %s", i, message.c_str());
        Check(file.LineCount() >= 1 && file.LineCount() <= file.MaxLines() + 2, "count");
      }
    }
  }
  // Writing through the link must not change the file it points at.
  if (kind == 3) {
    std::ifstream other(directory / "other", std::ios::binary);
    Check(std::string(std::istreambuf_iterator<char>(other), {}) == content,
          "a linked file stays as it was");
  }
  return 0;
}
