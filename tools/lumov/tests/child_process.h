// Running a program as a user does, in a child process whose output goes to files, for the
// tool's end-to-end tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lumov::test {

namespace fs = std::filesystem;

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

}  // namespace lumov::test
