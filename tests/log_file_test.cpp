// The diagnostic log on its own, with a clock the test sets and a rename that can be made to fail.
#include "log_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <map>

#include "support.h"

namespace lumov::test {
namespace {

// What the fake services answer; reset by every test.
struct FakeWorld {
  // The time every FakeNow call returns; tests move it between writes to change the stamps on the
  // following lines.
  std::tm now{};
  // When set, FakeRename fails before looking at the disk, so the log's path for a failed move to
  // the backup can be tested.
  bool renameFails = false;
};
// Global because the plain function pointers in kFakeServices cannot capture state; the fixture
// constructor resets it before each test.
FakeWorld world;

// Follows the std::tm conventions of years since 1900 and zero-based months, so At(2024, 3, 5,
// ...) stores tm_year 124 and tm_mon 2; all other fields stay zero.
std::tm At(int year, int month, int day, int hour, int minute, int second) {
  std::tm time{};
  time.tm_year = year - 1900;
  time.tm_mon = month - 1;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  return time;
}

// Like the Win32 rename, it never replaces an existing file.
bool FakeRename(const char* from, const char* to) {
  const platform::LogServices& system = platform::SystemLogServices();
  // Refusing an existing target means the log has to remove an old backup itself before renaming;
  // MovesAFullFileToTheBackup checks this by writing a backup first.
  return !world.renameFails && !system.exists(to) && system.renameFile(from, to);
}

std::tm FakeNow() {
  return world.now;
}

// The real exists, remove and open services, combined with the fake rename and clock; the
// aggregate is filled by position, so the order must match LogServices.
const platform::LogServices kFakeServices{platform::SystemLogServices().exists,
                                          platform::SystemLogServices().removeFile, FakeRename,
                                          platform::SystemLogServices().openFile, FakeNow};

// The fixed notice texts the log writes after its stamps; tests compare whole lines against them.
constexpr char kNewNotice[] = "*INFO* New log file opened    *************************";
constexpr char kActualNotice[] = "*INFO* Actual log file opened *************************";
constexpr char kClosedNotice[] = "*INFO* Log file closed        *************************";
constexpr char kFullNotice[] = "*INFO*: Max length reached, log file closed";
constexpr char kNextNotice[] = "*INFO* New log file opened";

class LogFileTest : public ::testing::Test {
 protected:
  // The clock 2024-03-05 07:08:09 gives the "07:08:09 05.03.2024 " prefix expected throughout; the
  // reset also keeps renameFails from carrying over to the next test.
  LogFileTest() { world = FakeWorld{.now = At(2024, 3, 5, 7, 8, 9)}; }

  // The path without extension; the log adds ".LOG" and ".BAK", as LogPath and BackupPath expect.
  std::string Base() const { return (dir / "Test").string(); }
  fs::path LogPath() const { return dir / "Test.LOG"; }
  fs::path BackupPath() const { return dir / "Test.BAK"; }
  std::string MarkerPath() const { return (dir / "Test.sem").string(); }
  // The default limit is high enough that tests not about rotation never reach it; the temporary
  // string behind c_str lives until the constructor call returns.
  std::unique_ptr<LogFile> Open(int32_t limit = 10000) const {
    return std::make_unique<LogFile>(Base(), limit, MarkerPath().c_str(), kFakeServices);
  }
  void WriteFile(const fs::path& path, const std::string& content) const {
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the log opens it.
    std::ofstream(path, std::ios::binary) << content;
  }

  // A directory of its own for each test, so the checks for an empty directory only see what the
  // test made.
  TempDir dir;
};

class LogFileWithMarker : public LogFileTest {
 protected:
  // An empty marker file is enough to switch the log on.
  LogFileWithMarker() { WriteFile(MarkerPath(), ""); }
};

TEST_F(LogFileTest, StaysInactiveAndTouchesNothingWithoutItsMarker) {
  auto log = Open();
  EXPECT_FALSE(log->IsActive());
  log->Write("dropped %d", 1);
  // Destroying the log is included so that a closing notice would also show up as a file.
  log.reset();
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST_F(LogFileTest, AnyKindOfMarkerOrNoneSwitchesItOn) {
  fs::create_directory(MarkerPath());
  EXPECT_TRUE(Open()->IsActive()) << "a directory as marker";
  // Removes the file the first log created, so the second log starts from an empty directory
  // again.
  fs::remove(LogPath());
  EXPECT_TRUE(LogFile(Base(), 10000, nullptr, kFakeServices).IsActive()) << "no marker path";
}

TEST_F(LogFileWithMarker, StartsANewFileWithItsBanner) {
  auto log = Open();
  // The banner counts as the first line.
  EXPECT_EQ(log->LineCount(), 1);
  EXPECT_EQ(ReadLines(LogPath()),
            std::vector<std::string>{std::string("07:08:09 05.03.2024 ") + kNewNotice});
}

struct ExistingFileCase {
  const char* name;
  std::string content;
  int32_t reads;  // pieces of at most 255 characters, each ending at the latest after a line end
};

void PrintTo(const ExistingFileCase& existing, std::ostream* out) {
  *out << existing.name;
}

class ExistingLogFile : public LogFileWithMarker,
                        public ::testing::WithParamInterface<ExistingFileCase> {};

std::string Lines(int count, const std::string& line) {
  std::string text;
  for (int i = 0; i < count; ++i) text += line + "\n";
  return text;
}

// The expected counts follow the 255-character pieces: 300 characters plus a line end make pieces
// of 255 and 46, so 2 reads; 254 plus the line end fit in one piece, so 1 read; 255 fill one piece
// and leave the line end for a second, so 2 reads.
INSTANTIATE_TEST_SUITE_P(
    Counting, ExistingLogFile,
    ::testing::Values(ExistingFileCase{"FiveHundredShortLines", Lines(500, "short line"), 500},
                      ExistingFileCase{"OneLineOf300", Lines(1, std::string(300, 'x')), 2},
                      ExistingFileCase{"OneLineOf254", Lines(1, std::string(254, 'x')), 1},
                      ExistingFileCase{"OneLineOf255", Lines(1, std::string(255, 'x')), 2},
                      ExistingFileCase{"LastLineWithoutLineEnd", "one\ntwo", 2},
                      ExistingFileCase{"Empty", "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(ExistingLogFile, CountsItsLinesAndAppendsTheNotice) {
  const ExistingFileCase& existing = GetParam();
  WriteFile(LogPath(), existing.content);
  auto log = Open();
  // The extra line is the notice the log appends on opening an existing file.
  EXPECT_EQ(log->LineCount(), existing.reads + 1);
  std::ifstream in(LogPath(), std::ios::binary);
  const std::string content{std::istreambuf_iterator<char>(in), {}};
  // The old content is kept byte for byte and the notice follows it directly, so for "one\ntwo"
  // the notice ends up on the same line as "two".
  EXPECT_EQ(content, existing.content + "07:08:09 05.03.2024 " + kActualNotice + "\n");
}

TEST(LogFileLimit, BelowTenBecomesAThousand) {
  const TempDir dir;
  // Any limit below 10, including 0, negative values and INT_MIN, becomes 1000; 10 and above are
  // kept.
  for (const auto& [limit, maxLines] :
       {std::pair{9, 1000}, {10, 10}, {0, 1000}, {-1, 1000}, {INT_MIN, 1000}, {10000, 10000}}) {
    EXPECT_EQ(LogFile((dir / "Test").string(), limit, nullptr, kFakeServices).MaxLines(), maxLines)
        << "limit " << limit;
  }
}

TEST_F(LogFileWithMarker, MovesAFullFileToTheBackup) {
  WriteFile(BackupPath(), "an older backup\n");
  auto log = Open(10);
  for (int i = 1; i <= 9; ++i) log->Write("message %d", i);
  // The banner plus nine messages reach the limit of 10 without moving the file yet.
  EXPECT_EQ(log->LineCount(), 10);
  EXPECT_EQ(ReadLines(BackupPath()), std::vector<std::string>{"an older backup"});
  // A later time shows that the full notice and the new banner take the stamp of the write that
  // triggers the move.
  world.now = At(2024, 3, 5, 7, 9, 0);
  log->Write("message %d", 10);

  // Twelve lines: the banner, ten messages and the full notice; the older backup is gone.
  const std::vector<std::string> backup = ReadLines(BackupPath());
  ASSERT_EQ(backup.size(), 12u);
  EXPECT_EQ(backup.front(), std::string("07:08:09 05.03.2024 ") + kNewNotice);
  EXPECT_EQ(backup[10], "07:09:00 message 10");
  EXPECT_EQ(backup.back(), std::string("07:09:00 05.03.2024 ") + kFullNotice);
  EXPECT_EQ(ReadLines(LogPath()),
            std::vector<std::string>{std::string("07:09:00 05.03.2024 ") + kNextNotice});
  // The count restarts at 1, for the new file's banner.
  EXPECT_EQ(log->LineCount(), 1);
  log->Write("message 11");
  EXPECT_EQ(ReadLines(LogPath()).back(), "07:09:00 message 11");
}

TEST_F(LogFileWithMarker, KeepsWritingToTheSameFileWhenTheRenameFails) {
  WriteFile(BackupPath(), "an older backup\n");
  // The fake rename now fails, so the log has to carry on in the file it has.
  world.renameFails = true;
  auto log = Open(10);
  for (int i = 1; i <= 11; ++i) log->Write("message %d", i);

  std::vector<std::string> expected = {std::string("07:08:09 05.03.2024 ") + kNewNotice};
  for (int i = 1; i <= 10; ++i) expected.push_back("07:08:09 message " + std::to_string(i));
  expected.push_back(std::string("07:08:09 05.03.2024 ") + kFullNotice);
  expected.push_back(std::string("07:08:09 05.03.2024 ") + kNextNotice);
  expected.push_back("07:08:09 message 11");
  EXPECT_EQ(ReadLines(LogPath()), expected);
  // The count restarts as after a successful move: the next notice plus message 11.
  EXPECT_EQ(log->LineCount(), 2);
  EXPECT_TRUE(log->IsActive());
}

// 1198 characters fit; 1199 and 5000 are each replaced by an error line followed by an empty line,
// yet each write still raises the count by only one.
TEST_F(LogFileWithMarker, ReplacesMessagesLongerThan1198Characters) {
  auto log = Open();
  const std::string fits(1198, 'a');
  for (size_t length : {1198, 1199, 5000}) {
    const int32_t countBefore = log->LineCount();
    log->Write("%s", std::string(length, 'a').c_str());
    EXPECT_EQ(log->LineCount(), countBefore + 1) << length;
  }
  EXPECT_EQ(
      ReadLines(LogPath()),
      (std::vector<std::string>{std::string("07:08:09 05.03.2024 ") + kNewNotice,
                                "07:08:09 " + fits, "07:08:09 *ERROR*: max buffer size reached", "",
                                "07:08:09 *ERROR*: max buffer size reached", ""}));
}

// The message on the new date is preceded by a line with the full date stamp, and both are
// counted, so the count goes from 2 to 4.
TEST_F(LogFileWithMarker, NotesADateChangeBeforeTheMessage) {
  world.now = At(2024, 12, 31, 23, 59, 58);
  auto log = Open();
  world.now = At(2024, 12, 31, 23, 59, 59);
  log->Write("same day");
  EXPECT_EQ(log->LineCount(), 2);
  world.now = At(2025, 1, 1, 0, 0, 1);
  log->Write("next day");
  EXPECT_EQ(log->LineCount(), 4);
  EXPECT_EQ(ReadLines(LogPath()),
            (std::vector<std::string>{
                std::string("23:59:58 31.12.2024 ") + kNewNotice, "23:59:59 same day",
                "00:00:01 01.01.2025 *INFO* Date changed", "00:00:01 next day"}));
}

TEST_F(LogFileWithMarker, ClosingNoticeCarriesTheStampsOfTheLastLine) {
  auto log = Open();
  world.now = At(2024, 3, 5, 10, 0, 5);
  log->Write("last");
  // The clock moves to the next day before closing, to show that the notice does not use it.
  world.now = At(2024, 3, 6, 11, 30, 0);
  log.reset();
  EXPECT_EQ(ReadLines(LogPath()).back(), std::string("10:00:05 05.03.2024 ") + kClosedNotice);
}

// Every line of the log and its backup, oldest first.
std::vector<std::string> LogAndBackupLines(const fs::path& log, const fs::path& backup) {
  // The backup comes first because it holds the older lines.
  std::vector<std::string> lines = ReadLines(backup);
  for (const std::string& line : ReadLines(log)) lines.push_back(line);
  return lines;
}

// How often each message line (without its stamp) occurs; notices are left out.
std::map<std::string, int> MessageCounts(const std::vector<std::string>& lines) {
  std::map<std::string, int> counts;
  for (const std::string& line : lines)
    if (line.find("*INFO*") == std::string::npos) ++counts[line.size() > 9 ? line.substr(9) : line];
  return counts;
}

// Empty when the counts agree, else the first few messages that are missing, doubled or broken.
std::string CountDifferences(const std::map<std::string, int>& actual,
                             const std::map<std::string, int>& expected) {
  std::string differences;
  int shown = 0;
  // Keys from actual are added with count 0, so messages that were never expected are still
  // reported; emplace leaves the expected counts as they are.
  std::map<std::string, int> all = expected;
  for (const auto& [message, count] : actual) all.emplace(message, 0);
  for (const auto& [message, ignored] : all) {
    const auto found = actual.find(message);
    const int have = found == actual.end() ? 0 : found->second;
    const auto wanted = expected.find(message);
    const int want = wanted == expected.end() ? 0 : wanted->second;
    // shown++ limits the report to five entries, and messages are cut to 40 characters so the long
    // lines stay readable.
    if (have != want && shown++ < 5)
      differences += std::string("\"") + message.substr(0, 40) + "\" " + std::to_string(have) +
                     " times instead of " + std::to_string(want) + "; ";
  }
  return differences;
}

// Two copies of a module share the log directory, each with its own count and file.
TEST_F(LogFileWithMarker, TwoWritersOfOneFileRotateItOnceAndLoseNoLine) {
  // Five prefilled lines plus each writer's own lines push the shared file past the limit of 10
  // while both are writing.
  WriteFile(LogPath(), Lines(5, "00:00:00 prefill"));
  auto first = Open(10);
  auto second = Open(10);
  for (int i = 0; i < 8; ++i) {
    first->Write("first %d", i);
    second->Write("second %d", i);
  }
  first.reset();
  second.reset();
  const std::vector<std::string> lines = LogAndBackupLines(LogPath(), BackupPath());
  std::map<std::string, int> expected = {{"prefill", 5}};
  for (int i = 0; i < 8; ++i) {
    expected["first " + std::to_string(i)] = 1;
    expected["second " + std::to_string(i)] = 1;
  }
  EXPECT_EQ(CountDifferences(MessageCounts(lines), expected), "");
  EXPECT_EQ(
      std::count(lines.begin(), lines.end(), std::string("07:08:09 05.03.2024 ") + kFullNotice), 1);
  // The backup starting with the prefill shows that the file was moved only once, and that the
  // second move did not overwrite the first.
  EXPECT_EQ(ReadLines(BackupPath()).front(), "00:00:00 prefill");
}

// Real processes writing at once: every line arrives once and whole, the full file is moved to
// the backup once, and what was there before stays.
TEST_F(LogFileWithMarker, ProcessesWritingAtOnceLoseNoLine) {
  constexpr int kPrefill = 95;
  constexpr int kProcesses = 3;
  constexpr int kLinesEach = 30;
  WriteFile(LogPath(), Lines(kPrefill, "00:00:00 prefill"));
  // Every process opens the log before any writes, so that each counts the full prefill.
  int ready[2];
  int start[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      ::close(start[1]);
      // A limit of 100 against 95 prefilled lines makes the move happen while all three processes
      // are writing.
      LogFile log(Base(), 100, MarkerPath().c_str());
      char go = 0;
      // Counts as started only if the byte was sent and the read ended at the end of the pipe
      // rather than on a byte.
      const bool started = ::write(ready[1], &go, 1) == 1 && ::read(start[0], &go, 1) == 0;
      for (int i = 0; i < kLinesEach; ++i)
        log.Write("process %d line %d %s", p, i, std::string(200, 'x').c_str());
      ::_exit(started ? 0 : 1);
    }
    children.push_back(child);
  }
  ::close(ready[1]);
  ::close(start[0]);
  // One byte per child, so every child has opened the log and counted the prefill before any
  // writes.
  for (int p = 0; p < kProcesses; ++p) {
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  }
  ::close(ready[0]);
  ::close(start[1]);  // all children start writing now
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A nonzero status means the child's handshake failed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::vector<std::string> lines = LogAndBackupLines(LogPath(), BackupPath());
  std::map<std::string, int> expected = {{"prefill", kPrefill}};
  for (int p = 0; p < kProcesses; ++p)
    for (int i = 0; i < kLinesEach; ++i)
      expected["process " + std::to_string(p) + " line " + std::to_string(i) + " " +
               std::string(200, 'x')] = 1;
  EXPECT_EQ(CountDifferences(MessageCounts(lines), expected), "");
  int full = 0;
  // The lines are searched rather than compared, because the real clock sets the stamps.
  for (const std::string& line : lines) full += line.find(kFullNotice) != std::string::npos;
  EXPECT_EQ(full, 1);
}

// What may stand where the log file should be: only a regular file is used, and nothing else
// is opened, followed, or waited on.
struct NotAFileCase {
  const char* name;
  // Creates the object at the log path; other is a second path, used as a symlink target.
  void (*make)(const fs::path& log, const fs::path& other);
};

void PrintTo(const NotAFileCase& notAFile, std::ostream* out) {
  *out << notAFile.name;
}

class NotARegularLogFile : public LogFileWithMarker,
                           public ::testing::WithParamInterface<NotAFileCase> {};

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotARegularLogFile,
    ::testing::Values(
        NotAFileCase{
            "SymlinkToDevZero",
            [](const fs::path& log, const fs::path&) { fs::create_symlink("/dev/zero", log); }},
        NotAFileCase{"Fifo", [](const fs::path& log,
                                const fs::path&) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
        NotAFileCase{"SymlinkToAFile",
                     [](const fs::path& log, const fs::path& other) {
                       // This content is checked again after the log is gone, to show it was
                       // neither read into nor written over.
                       std::ofstream(other) << "someone else's\n";
                       fs::create_symlink(other, log);
                     }},
        NotAFileCase{
            "DanglingSymlink",
            [](const fs::path& log, const fs::path& other) { fs::create_symlink(other, log); }},
        NotAFileCase{"Directory",
                     [](const fs::path& log, const fs::path&) { fs::create_directory(log); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(NotARegularLogFile, LeavesTheLogOffAndTouchesNothing) {
  // A log that hangs ends the test program instead of blocking the run.
  ::alarm(20);
  const fs::path other = dir / "other";
  GetParam().make(LogPath(), other);
  // Recorded so that the dangling-symlink case can check that the log did not create the target.
  const bool otherExisted = fs::exists(other);
  auto log = Open(10);
  EXPECT_FALSE(log->IsActive());
  // Twenty writes against a limit of 10 would force a move if the log were active, so a missing
  // backup shows that nothing happened.
  for (int i = 0; i < 20; ++i) log->Write("dropped %d", i);
  log.reset();
  EXPECT_FALSE(fs::exists(BackupPath()));
  EXPECT_EQ(fs::exists(other), otherExisted);
  if (otherExisted) {
    EXPECT_EQ(ReadLines(other), std::vector<std::string>{"someone else's"});
  }
  ::alarm(0);
}

TEST_F(LogFileWithMarker, CountsNoMoreLinesThanTheRotationNeeds) {
  WriteFile(LogPath(), Lines(50000, "x"));
  auto log = Open(10);
  // Counting stops once the limit is reached, so the 50000 lines count as 10, plus the opening
  // notice.
  EXPECT_EQ(log->LineCount(), 11);
  log->Write("next");
  EXPECT_EQ(ReadLines(LogPath()),
            std::vector<std::string>{std::string("07:08:09 05.03.2024 ") + kNextNotice});
  // The backup holds the 50000 lines plus the opening notice, "next" and the full notice, showing
  // that the move follows the write that reached the limit.
  EXPECT_EQ(ReadLines(BackupPath()).size(), 50003u);
}

}  // namespace
}  // namespace lumov::test
