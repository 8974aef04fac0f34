// What a crash leaves for the shop's support, in the log folder
// (log_file.h): a line in the log, on Windows a crash report (a minidump),
// and the run record, which tells the next start that the last run did not
// end normally.
//
// Windows: an unhandled exception (and std::terminate) writes
// crashes\crash-<UTC time>-<process id>.dmp with dbghelp's MiniDumpWriteDump
// (the threads, their stacks and the loaded modules; Windows 7 has it),
// keeping at most kKeptCrashReports, and a line in the log; the process then
// ends. Linux: a fatal signal writes a line in the log and then takes its
// default course, a core dump where the system keeps them (see
// `crash_handling`).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevara::platform {

inline constexpr std::size_t kKeptCrashReports = 5;

struct CrashReport {
  std::string name;  // "crash-20260115-103000-1234.dmp"
  std::filesystem::path path;
  std::uintmax_t bytes = 0;
};

// Installs the crash handling of this process, writing into `folder` (the
// log folder: its log file, and its "crashes" folder on Windows). Once, at
// the start, before any other thread runs.
void install_crash_handler(const std::filesystem::path& folder);

// The crash reports in `folder`'s "crashes" folder, newest first; none on
// Linux, which writes none.
std::vector<CrashReport> crash_reports(const std::filesystem::path& folder);

// Removes the oldest reports past `keep`.
void prune_crash_reports(const std::filesystem::path& folder, std::size_t keep = kKeptCrashReports);

// This process's id.
std::uint64_t process_id();

// What this system does with a crash besides the log line, for the support
// view: one English sentence.
std::string_view crash_handling();

// The run record: a small file in the log folder that exists while the
// shell runs. A start that finds one knows that the last run did not end
// normally (a crash, a kill, a power cut).
class RunRecord {
 public:
  explicit RunRecord(std::filesystem::path folder);

  // At the start of the running instance: writes the record for this run,
  // and returns what the last run left, the time it started as its log line
  // wrote it ("an unknown time" when the record says none), or nothing when
  // it ended normally or there was none.
  std::optional<std::string> begin();
  // At a normal end: removes the record.
  void end();

  // The crash reports of the last run (their names carry its process id),
  // newest first; none unless begin() found its record.
  std::vector<CrashReport> reports_of_last_run() const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
  std::optional<std::uint64_t> last_process_;
};

}  // namespace tevara::platform
