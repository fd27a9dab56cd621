/*
 * Keeps a time-stamped log that several holders may share, counting its lines to know when to
 * rotate. Each write and the closing notice first take the file lock and check that the open file
 * is still the one at the log path. If another holder has rotated it, the log reopens and
 * recounts. Past the line limit the file is renamed to the backup path and a fresh one is opened.
 * The constructor opens, counts and writes its notice under the lock, then unlocks.
 */
#include "log_file.h"

#include <cstdarg>

namespace lumov {
namespace {

constexpr char kNewLogNotice[] = "%s%s*INFO* New log file opened    *************************\n";
constexpr char kActualLogNotice[] = "%s%s*INFO* Actual log file opened *************************\n";
constexpr char kClosedNotice[] = "%s%s*INFO* Log file closed        *************************\n";
constexpr char kDateChangedNotice[] = "%s%s*INFO* Date changed\n";
constexpr char kMaxLengthNotice[] = "%s%s*INFO*: Max length reached, log file closed\n";
constexpr char kNextLogNotice[] = "%s%s*INFO* New log file opened\n";
constexpr char kTooLongText[] = "*ERROR*: max buffer size reached\n";

constexpr int kReadBufferSize = 256;
constexpr int kMessageBufferSize = 1200;
constexpr int kRenameFailed = 999;
constexpr int kOpenAttempts = 100;

}  // namespace

// The services are held by reference, so the object passed in must outlive the log.
LogFile::LogFile(const std::string& basePath, int32_t limit, const char* markerPath,
                 const platform::LogServices& services)
    : services(services),
      maxLines(limit < 10 ? 1000 : limit),
      logPath(basePath + ".LOG"),
      backupPath(basePath + ".BAK") {
  // A missing marker leaves file null, so the log stays inactive and Write returns at once.
  if (markerPath != nullptr && !services.exists(markerPath)) return;
  UpdateStamps(false);
  // Asked before opening, because opening in append mode creates the file.
  const bool existed = services.exists(logPath.c_str());
  file = OpenLocked();
  if (file == nullptr) return;
  if (existed) {
    // An existing file's lines are counted so that rotation includes what earlier runs wrote. If
    // it can't be read back, the log closes and stays inactive.
    if (!CountLines()) {
      Close();
      return;
    }
    WriteNotice(kActualLogNotice);
  } else {
    WriteNotice(kNewLogNotice);
  }
  // The opening notice counts as one line.
  ++lineCount;
  std::fflush(file);
  platform::UnlockFile(file);
}

LogFile::~LogFile() {
  if (file == nullptr || !LockCurrentFile()) return;
  WriteNotice(kClosedNotice);
  Close();
}

void LogFile::Write(const char* format, ...) {
  if (file == nullptr) return;
  char text[kMessageBufferSize];
  std::va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  // vsnprintf gives the full length even when it truncates, so a message over the limit, or a
  // negative length from an encoding error, is replaced here.
  const char* line = length < 0 || length > kMaxMessageLength ? kTooLongText : text;
  if (!LockCurrentFile()) return;
  // Rotation may replace file with an unlocked new one and then unlock the full one itself. Only a
  // file still the one locked here is unlocked.
  std::FILE* locked = file;
  // On a new day the date notice is written before the message and counted.
  UpdateStamps(true);
  std::fprintf(file, "%s%s\n", timeStamp, line);
  std::fflush(file);
  ++lineCount;
  RotateIfFull();
  if (file == locked) platform::UnlockFile(file);
}

std::FILE* LogFile::OpenLocked() {
  // Another holder may move the file away between the opening and the lock: then the new file
  // is opened, a bounded number of times.
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    std::FILE* opened = services.openFile(logPath.c_str(), "at");
    // A failed open ends the attempts at once; only a moved file is tried again.
    if (opened == nullptr) return nullptr;
    platform::LockFile(opened);
    if (platform::IsFileAt(opened, logPath.c_str())) return opened;
    platform::UnlockFile(opened);
    std::fclose(opened);
  }
  return nullptr;
}

bool LogFile::LockCurrentFile() {
  platform::LockFile(file);
  if (platform::IsFileAt(file, logPath.c_str())) return true;
  // Another process or module has moved the file to the backup: go on in the new log file,
  // counting what it holds already.
  Close();
  file = OpenLocked();
  if (file == nullptr) return false;
  // The count restarts because the new file may already hold another holder's lines, which
  // CountLines adds.
  lineCount = 0;
  if (CountLines()) return true;
  Close();
  return false;
}

bool LogFile::CountLines() {
  std::FILE* reading = services.openFile(logPath.c_str(), "rt");
  if (reading == nullptr) return false;
  // Lines beyond the limit make no difference: the file is full either way.
  char buffer[kReadBufferSize];
  while (lineCount < maxLines && std::fgets(buffer, kReadBufferSize, reading) != nullptr)
    ++lineCount;
  std::fclose(reading);
  return true;
}

void LogFile::Close() {
  std::fclose(file);
  file = nullptr;
}

void LogFile::WriteNotice(const char* format) {
  // Every notice format takes the time stamp and then the date stamp. That is why the constructor
  // fills both through UpdateStamps before its first notice.
  std::fprintf(file, format, timeStamp, dateStamp);
}

int LogFile::UpdateStamps(bool writeNotice) {
  const std::tm now = services.localNow();
  std::snprintf(timeStamp, sizeof timeStamp, "%02d:%02d:%02d ", now.tm_hour, now.tm_min,
                now.tm_sec);
  // The time stamp is renewed on every call, the date stamp only when the day differs from the
  // last one seen. The result is 1 then, else 0.
  if (now.tm_year == lastYear && now.tm_mon == lastMonth && now.tm_mday == lastDay) return 0;
  lastYear = now.tm_year;
  lastMonth = now.tm_mon;
  lastDay = now.tm_mday;
  std::snprintf(dateStamp, sizeof dateStamp, "%02d.%02d.%04d ", now.tm_mday, now.tm_mon + 1,
                now.tm_year + 1900);
  if (writeNotice) {
    WriteNotice(kDateChangedNotice);
    ++lineCount;
  }
  return 1;
}

void LogFile::RotateIfFull() {
  // Rotation starts only when the count exceeds the limit: with 1000 lines allowed, the 1001st
  // line triggers it.
  if (file == nullptr || lineCount <= maxLines) return;
  WriteNotice(kMaxLengthNotice);
  std::fflush(file);
  // The full file stays open, and locked, until the new one exists, so that no other holder
  // rotates it a second time.
  std::FILE* full = file;
  BackupLogFile(logPath.c_str(), backupPath.c_str());
  file = services.openFile(logPath.c_str(), "at");
  if (file != nullptr) {
    WriteNotice(kNextLogNotice);
    std::fflush(file);
    // The new file's notice is its one line. If the new file can't be opened, file stays null and
    // the log goes inactive.
    lineCount = 1;
  }
  platform::UnlockFile(full);
  std::fclose(full);
}

int LogFile::BackupLogFile(const char* logPath, const char* backupPath) {
  // An old backup is removed first, since std::rename onto an existing file is not assured
  // everywhere.
  if (services.exists(backupPath)) services.removeFile(backupPath);
  return services.renameFile(logPath, backupPath) ? 0 : kRenameFailed;
}

}  // namespace lumov
