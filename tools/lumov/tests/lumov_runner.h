// What the end-to-end tests of the tool share: running the real binary in a child process, and
// reading its files back with the ffmpeg command-line program (independent of the tool's own
// reader).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support.h"

namespace lumov::test {

struct Result {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
  long peakKilobytes = 0;
};

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What a shell command writes to its standard output, and its exit status.
struct ShellOutput {
  std::string text;
  int status = -1;
};

inline ShellOutput RunShell(const std::string& command) {
  ShellOutput output;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.text.append(buffer, got);
  const int status = ::pclose(pipe);
  output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

// What a child process starts in besides its arguments.
struct Surroundings {
  fs::path workDir;                      // the caller's when empty
  std::vector<std::string> environment;  // NAME=VALUE added to the caller's
  rlim_t fileSizeLimit = RLIM_INFINITY;  // a write beyond it fails (EFBIG)
  fs::path standardInput;                // the caller's when empty
};

// Starts `program` with `arguments`, its output going to files in `dir`; the tool finds its
// modules beside itself, not through the caller's environment.
inline pid_t Start(const std::string& program, const std::vector<std::string>& arguments,
                   const fs::path& dir, const Surroundings& surroundings = {}) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::unsetenv("LUMOV_PLUGIN_PATH");
    ::unsetenv("LUMOV_LOG_DIR");
    for (const std::string& variable : surroundings.environment)
      ::putenv(const_cast<char*>(variable.c_str()));
    if (!surroundings.workDir.empty() && ::chdir(surroundings.workDir.c_str()) != 0) ::_exit(126);
    if (!surroundings.standardInput.empty()) {
      const int in = ::open(surroundings.standardInput.c_str(), O_RDWR | O_NOCTTY);
      if (in < 0 || ::dup2(in, STDIN_FILENO) < 0) ::_exit(126);
    }
    if (surroundings.fileSizeLimit != RLIM_INFINITY) {
      const rlimit limit{surroundings.fileSizeLimit, surroundings.fileSizeLimit};
      ::signal(SIGXFSZ, SIG_IGN);
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    const int out = ::open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execvp(program.c_str(), argv.data());
    ::_exit(127);
  }
  return child;
}

inline Result Finish(pid_t child, const fs::path& dir) {
  Result result;
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.peakKilobytes = usage.ru_maxrss;
  result.out = ReadFile(dir / "stdout");
  result.err = ReadFile(dir / "stderr");
  return result;
}

// Whether the child has ended; it stays waitable for Finish (WNOWAIT).
inline bool Ended(pid_t child) {
  siginfo_t info{};
  return ::waitid(P_PID, id_t(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == child;
}

// Whether the child ends within `limit` after `since`; it stays waitable for Finish.
inline bool EndsWithin(pid_t child, std::chrono::steady_clock::time_point since,
                       std::chrono::milliseconds limit) {
  while (!Ended(child) && std::chrono::steady_clock::now() - since < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return Ended(child);
}

// Whether the process has a handler for `signal` yet, as /proc tells it.
inline bool Catches(pid_t process, int signal) {
  std::ifstream status("/proc/" + std::to_string(process) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0)
      return ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) != 0;
  }
  return false;
}

inline std::vector<std::string> Listing(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class LumovTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "the ffmpeg program is needed to make and read test clips";
  }

  Result Lumov(const std::vector<std::string>& arguments, const Surroundings& surroundings = {}) {
    return Finish(Start(LUMOV_BINARY, arguments, logs.Path(), surroundings), logs.Path());
  }

  fs::path File(const std::string& name) const { return dir / name; }

  // Runs the ffmpeg program; the test fails when it does.
  void Ffmpeg(const std::string& arguments) {
    const std::string command = "ffmpeg -nostdin -v error -y " + arguments;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // A lossless clip of moving test pictures.
  fs::path MakeClip(const std::string& name, int width, int height, int frames) {
    const fs::path path = File(name);
    Ffmpeg("-f lavfi -i testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
           ":rate=25 -frames:v " + std::to_string(frames) + " -pix_fmt bgr0 -c:v ffv1 " +
           path.string());
    return path;
  }

  TempDir dir;
  TempDir logs;
};

// Decoded pictures as rows of BGR bytes.
struct Frames {
  int width = 0;
  int height = 0;
  std::vector<std::string> pictures;

  uint8_t At(size_t frame, int x, int y, int channel) const {
    return uint8_t(pictures[frame][(size_t(y) * width + x) * 3 + channel]);
  }
};

// The pictures of `path` as ffmpeg decodes them to raw `pixelFormat`, `size` bytes each.
inline std::vector<std::string> RawPictures(const fs::path& path, const std::string& pixelFormat,
                                            size_t size) {
  std::vector<std::string> pictures;
  const std::string command = "ffmpeg -nostdin -v error -i '" + path.string() +
                              "' -f rawvideo -pix_fmt " + pixelFormat + " -";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe == nullptr) return pictures;
  std::string picture(size, '\0');
  while (std::fread(picture.data(), 1, size, pipe) == size) pictures.push_back(picture);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return pictures;
}

inline Frames Decode(const fs::path& path, int width, int height) {
  return {width, height, RawPictures(path, "bgr24", size_t(width) * height * 3)};
}

// Whether each picture of `actual` is the matching picture of `source` moved pixel by pixel.
template <class Mapping>
inline bool SameUnder(const Frames& actual, const Frames& source, Mapping map) {
  if (actual.pictures.size() != source.pictures.size()) return false;
  for (size_t f = 0; f < actual.pictures.size(); ++f) {
    for (int y = 0; y < actual.height; ++y) {
      for (int x = 0; x < actual.width; ++x) {
        const auto [sf, sx, sy] = map(f, x, y);
        for (int c = 0; c < 3; ++c) {
          if (actual.At(f, x, y, c) != source.At(sf, sx, sy, c)) return false;
        }
      }
    }
  }
  return true;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace lumov::test
