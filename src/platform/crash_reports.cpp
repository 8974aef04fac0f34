// The crash reports' folder and the run record: files only, the same on
// every system (the handlers that write reports are per system).
#include "platform/crash_reports.h"

#include <algorithm>
#include <system_error>

#include "lib/support.h"
#include "platform/settings_files.h"

namespace tevara::platform {
namespace {

constexpr std::string_view kRunRecordName = "running";

bool is_report_name(const std::string& name) {
  return name.starts_with("crash-") && name.ends_with(".dmp");
}

}  // namespace

std::vector<CrashReport> crash_reports(const std::filesystem::path& folder) {
  std::vector<CrashReport> reports;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder / "crashes", ec)) {
    std::error_code entry_ec;
    if (!entry.is_regular_file(entry_ec)) continue;
    std::string name = path_text(entry.path().filename());
    if (!is_report_name(name)) continue;
    reports.push_back({std::move(name), entry.path(), entry.file_size(entry_ec)});
  }
  // The names hold the UTC time: the newest sorts last.
  std::sort(reports.begin(), reports.end(),
            [](const CrashReport& a, const CrashReport& b) { return a.name > b.name; });
  return reports;
}

void prune_crash_reports(const std::filesystem::path& folder, std::size_t keep) {
  const std::vector<CrashReport> reports = crash_reports(folder);
  for (std::size_t i = keep; i < reports.size(); ++i) {
    std::error_code ec;
    std::filesystem::remove(reports[i].path, ec);
  }
}

RunRecord::RunRecord(std::filesystem::path folder)
    : folder_(std::move(folder)), path_(folder_ / std::string(kRunRecordName)) {}

std::optional<std::string> RunRecord::begin() {
  OsSettingsFiles files;
  std::optional<std::string> left;
  if (std::optional<std::string> text = files.read_file(path_)) {
    left = run_record_started(*text);
    last_process_ = run_record_process(*text);
  }
  if (files.create_directories(folder_).ok()) {
    (void)files.write_file(path_, run_record_text(std::chrono::system_clock::now(), process_id()));
  }
  return left;
}

void RunRecord::end() {
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

std::vector<CrashReport> RunRecord::reports_of_last_run() const {
  std::vector<CrashReport> found;
  if (!last_process_) return found;
  const std::string ending = "-" + std::to_string(*last_process_) + ".dmp";
  for (CrashReport& report : crash_reports(folder_)) {
    if (report.name.ends_with(ending)) found.push_back(std::move(report));
  }
  return found;
}

}  // namespace tevara::platform
