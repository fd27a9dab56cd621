// Running the built tool and the ffmpeg program from a test: the tool in a child process, its
// messages kept in files, and a fixture with a fresh directory for the files of each test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace lumov::test
