// The Windows log file, crash reports and run record under Wine: the log in
// the local application-data folder, rotated at its bound, read while it is
// open; a folder that cannot be made; a program that really crashes (an
// access violation, an exception nobody catches) leaves a minidump and its
// line, and the oldest reports go past five.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/crash_reports.h"
#include "platform/log_file.h"
#include "platform/windows/known_folders.h"

namespace tevara::platform {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path fresh_folder(const wchar_t* name) {
  const fs::path folder = *windows::temp_folder() /
                          (std::wstring(name) + L"-" + std::to_wstring(GetCurrentProcessId()));
  fs::remove_all(folder);
  return folder;
}

// Runs the crashing program; its exit status.
DWORD run_crash(const fs::path& folder, const wchar_t* how) {
  const fs::path program = windows::executable_path()->parent_path() / L"tevara_crash_main.exe";
  std::wstring command =
      L"\"" + program.wstring() + L"\" \"" + folder.wstring() + L"\" " + std::wstring(how);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                      &pi)) {
    return 0xFFFFFFFF;
  }
  WaitForSingleObject(pi.hProcess, 60000);
  DWORD status = 0;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return status;
}

TEST(WindowsLog, InTheLocalApplicationDataFolder) {
  EXPECT_EQ(*log_folder(),
            *windows::known_folder(FOLDERID_LocalAppData) / L"app.tevara.desktop" / L"logs");
  EXPECT_FALSE(log_echo()) << "a window program's standard error goes nowhere";
}

TEST(WindowsLog, RotatedAtItsBoundAndReadWhileOpen) {
  const fs::path folder = fresh_folder(L"tevara-log");
  std::unique_ptr<LogFile> log = open_log_file(folder, 1024);
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(log->append("line " + std::to_string(i) + " of the test's log, padded out").ok());
  }
  EXPECT_LE(fs::file_size(folder / L"tevara.log"), 1024u);
  EXPECT_LE(fs::file_size(folder / L"tevara.log.1"), 1024u);
  // Lines end as Notepad needs them; the tail gives them without the CR.
  EXPECT_NE(slurp(folder / L"tevara.log").find("padded out\r\nline "), std::string::npos);
  const std::string tail = log->tail(1 << 20);
  EXPECT_EQ(tail.find('\r'), std::string::npos);
  EXPECT_TRUE(tail.ends_with("line 199 of the test's log, padded out\n")) << tail;
  std::istringstream lines(tail);
  int expected = -1;
  for (std::string line; std::getline(lines, line);) {
    const int number = std::stoi(line.substr(5));
    if (expected >= 0) {
      EXPECT_EQ(number, expected) << line;
    }
    expected = number + 1;
  }
  log.reset();
  fs::remove_all(folder);
}

TEST(WindowsLog, AFolderThatCannotBeMadeStopsNothing) {
  const fs::path folder = fresh_folder(L"tevara-log-blocked");
  std::ofstream(folder.wstring().c_str()) << "not a folder";
  EventLog log(open_log_file(folder / L"logs"), nullptr);
  log.write("start", "the shell goes on");
  EXPECT_EQ(log.lost(), 1u);
  ASSERT_TRUE(log.problem().has_value());
  EXPECT_NE(log.problem()->find("could not create"), std::string::npos) << *log.problem();
  EXPECT_EQ(log.recent().size(), 1u);
  fs::remove(folder);
}

TEST(WindowsCrash, AnAccessViolationLeavesAMinidumpAndItsLine) {
  const fs::path folder = fresh_folder(L"tevara-crash");
  // Six older reports: after the crash the newest five are kept.
  fs::create_directories(folder / L"crashes");
  for (int i = 0; i < 6; ++i) {
    std::ofstream(folder / L"crashes" / (L"crash-2000010" + std::to_wstring(i) + L"-000000-1.dmp"))
        << "old";
  }
  EXPECT_EQ(run_crash(folder, L"access"), 0xC0000005u);
  const std::vector<CrashReport> reports = crash_reports(folder);
  ASSERT_EQ(reports.size(), 5u);
  const CrashReport& newest = reports.front();
  EXPECT_TRUE(std::regex_match(newest.name, std::regex(R"(crash-\d{8}-\d{6}-\d+\.dmp)")))
      << newest.name;
  EXPECT_GT(newest.bytes, 1000u);
  EXPECT_EQ(slurp(newest.path).substr(0, 4), "MDMP");
  EXPECT_EQ(reports.back().name, "crash-20000102-000000-1.dmp") << "the oldest went first";
  const std::string log = slurp(folder / L"tevara.log");
  EXPECT_TRUE(std::regex_match(
      log, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z crash: exception 0xC0000005 at )"
                      R"([0-9A-Fa-fx]+; crash report )" +
                      newest.name + "\r\n")))
      << log;
  // The next start: the crashed program's run record says that it did not
  // end, and which report is its own.
  RunRecord next(folder);
  EXPECT_TRUE(next.begin().has_value());
  const std::vector<CrashReport> of_last_run = next.reports_of_last_run();
  ASSERT_EQ(of_last_run.size(), 1u);
  EXPECT_EQ(of_last_run[0].name, newest.name);
  next.end();
  EXPECT_EQ(RunRecord(folder).begin(), std::nullopt);
  fs::remove_all(folder);
}

TEST(WindowsCrash, AnExceptionNobodyCatchesLeavesAReportToo) {
  const fs::path folder = fresh_folder(L"tevara-crash-terminate");
  EXPECT_EQ(run_crash(folder, L"terminate"), 0xE0747465u);
  const std::vector<CrashReport> reports = crash_reports(folder);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(slurp(reports[0].path).substr(0, 4), "MDMP");
  EXPECT_NE(slurp(folder / L"tevara.log").find("crash: exception 0xE0747465"), std::string::npos);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tevara::platform
