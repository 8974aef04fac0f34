// The log file on the real file system: its bound and rotation, a folder
// that cannot be made, a full disk (a small tmpfs, where this machine lets
// the test mount one), the crash handler in a child that really crashes, and
// the run record.
#include "platform/log_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/crash_reports.h"

namespace tevara::platform {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/tevara-log-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    root_ = templ;
  }
  void TearDown() override {
    if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
  bool mounted_ = false;
};

TEST_F(LogFileTest, RotatedBeforeItPassesItsBoundKeepingTheNewestLines) {
  const fs::path folder = root_ / "state" / "app.tevara.desktop";
  constexpr std::size_t kLimit = 1024;
  std::unique_ptr<LogFile> log = open_log_file(folder, kLimit);
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(log->append("line " + std::to_string(i) + " of the test's log, padded out").ok());
  }
  const fs::path current = folder / "tevara.log";
  const fs::path older = folder / "tevara.log.1";
  EXPECT_LE(fs::file_size(current), kLimit);
  EXPECT_LE(fs::file_size(older), kLimit);
  EXPECT_GT(fs::file_size(older), kLimit / 2);
  EXPECT_EQ(fs::status(current).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The two files hold the newest lines, one after the other, the last one last.
  const std::vector<std::string> kept = lines_of(read_text(older) + read_text(current));
  ASSERT_GT(kept.size(), 20u);
  EXPECT_EQ(kept.back(), "line 199 of the test's log, padded out");
  const int first = std::stoi(kept.front().substr(5));
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i], "line " + std::to_string(first + static_cast<int>(i)) +
                           " of the test's log, padded out");
  }
  // The tail: whole lines, the newest, oldest first.
  const std::vector<std::string> tail = lines_of(log->tail(200));
  ASSERT_FALSE(tail.empty());
  EXPECT_EQ(tail.back(), kept.back());
  EXPECT_EQ(std::vector<std::string>(kept.end() - static_cast<long>(tail.size()), kept.end()),
            tail);
  EXPECT_EQ(lines_of(log->tail(1 << 20)), kept);
  EXPECT_EQ(log->location(), current.string());
}

TEST_F(LogFileTest, AFolderThatCannotBeMadeLosesLinesUntilItCan) {
  // A file where the folder should be: no one, root included, can make it.
  const fs::path blocker = root_ / "state";
  std::ofstream(blocker) << "not a folder";
  std::vector<std::string> echoed;
  EventLog log(open_log_file(blocker / "app.tevara.desktop"),
               [&](std::string_view line) { echoed.emplace_back(line); });
  log.write("start", "the shell goes on");
  log.write("bridge", "and so does this");
  EXPECT_EQ(log.lost(), 2u);
  ASSERT_TRUE(log.problem().has_value());
  EXPECT_NE(log.problem()->find("could not create " + (blocker / "app.tevara.desktop").string()),
            std::string::npos)
      << *log.problem();
  EXPECT_EQ(std::count_if(echoed.begin(), echoed.end(),
                          [](const std::string& line) {
                            return line.find("cannot be written") != std::string::npos;
                          }),
            1);
  fs::remove(blocker);
  log.write("start", "written again");
  const std::vector<std::string> lines =
      lines_of(read_text(blocker / "app.tevara.desktop" / "tevara.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("log: 2 lines could not be written (could not create"), std::string::npos)
      << lines[0];
  EXPECT_TRUE(lines[1].ends_with("start: written again"));
}

TEST_F(LogFileTest, AFullDiskLosesLinesWithItsReason) {
  if (::mount("tevara-test", root_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=65536") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  }
  mounted_ = true;
  std::unique_ptr<LogFile> file = open_log_file(root_ / "app.tevara.desktop");
  ASSERT_TRUE(file->append("before the disk filled up").ok());
  {
    std::ofstream filler(root_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
    }
  }
  std::vector<std::string> echoed;
  EventLog log(std::move(file), [&](std::string_view line) { echoed.emplace_back(line); });
  // Lines longer than what is left of the file's last page.
  for (int i = 0; i < 50; ++i) {
    log.write("printer", "a line for a full disk " + std::to_string(i) + std::string(200, '.'));
  }
  EXPECT_GT(log.lost(), 0u);
  ASSERT_TRUE(log.problem().has_value());
  EXPECT_EQ(*log.problem(), std::strerror(ENOSPC));
  EXPECT_EQ(echoed.size(), 51u) << "every line on the echo, and the problem once";
}

// A child that installs the handler and really crashes: its line reaches the
// log, and the signal then takes its course.
TEST_F(LogFileTest, AFatalSignalLeavesItsLineAndEndsTheProcess) {
  struct Case {
    int signal;
    const char* line;
    void (*crash)();
  } cases[] = {
      {SIGSEGV, "crash: the shell ended on signal 11 (SIGSEGV)",
       [] { *static_cast<volatile int*>(nullptr) = 1; }},
      {SIGABRT, "crash: the shell ended on signal 6 (SIGABRT)", [] { std::abort(); }},
  };
  for (const Case& c : cases) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps a fault's signal for its own report.
    if (c.signal == SIGSEGV) continue;
#endif
    const fs::path folder = root_ / std::to_string(c.signal);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      install_crash_handler(folder);
      c.crash();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A sanitizer's handler, where one was installed before, ends it its own way.
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == c.signal) ||
                (WIFEXITED(status) && WEXITSTATUS(status) != 0))
        << status;
    const std::string text = read_text(folder / "tevara.log");
    EXPECT_TRUE(std::regex_match(
        text.substr(0, 25), std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z ")))
        << text;
    EXPECT_EQ(text.substr(std::min<std::size_t>(25, text.size())), std::string(c.line) + "\n");
  }
}

TEST_F(LogFileTest, TheRunRecordTellsTheNextStartHowTheLastEnded) {
  const fs::path folder = root_ / "app.tevara.desktop";
  EXPECT_EQ(RunRecord(folder).begin(), std::nullopt);
  // The first run never ended: the next start finds its record.
  RunRecord second(folder);
  const std::optional<std::string> left = second.begin();
  ASSERT_TRUE(left.has_value());
  EXPECT_TRUE(
      std::regex_match(*left, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z")))
      << *left;
  EXPECT_TRUE(second.reports_of_last_run().empty()) << "Linux writes no crash reports";
  second.end();
  EXPECT_EQ(RunRecord(folder).begin(), std::nullopt);
  // A record that says nothing readable still says the run did not end.
  std::ofstream(folder / "running") << "\x01garbage";
  EXPECT_EQ(RunRecord(folder).begin(), "an unknown time");
}

TEST(LogFolder, TheXdgStateFolderElseTheHomes) {
  const char* state = std::getenv("XDG_STATE_HOME");
  const std::string saved_state = state ? state : "";
  ::setenv("XDG_STATE_HOME", "/srv/state", 1);
  EXPECT_EQ(*log_folder(), fs::path("/srv/state/app.tevara.desktop"));
  ::setenv("XDG_STATE_HOME", "relative/ignored", 1);
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(*log_folder(), fs::path(home) / ".local/state/app.tevara.desktop");
  if (state) {
    ::setenv("XDG_STATE_HOME", saved_state.c_str(), 1);
  } else {
    ::unsetenv("XDG_STATE_HOME");
  }
}

}  // namespace
}  // namespace tevara::platform
