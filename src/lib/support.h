// The shell's state at a glance, for the start page's support view and the
// support file a shop sends to its support: version, server and settings
// files, the bridge's port, printers and devices with their states, the
// machine checks, how the last run ended, crash reports and the log's end.
// Everything here is made from facts the layers above gather; nothing of it
// is a secret (the bridge token is never among the facts).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/devices_file.h"
#include "lib/settings.h"

namespace tevara {

// A path as UTF-8 text, on every system.
std::string path_text(const std::filesystem::path& path);

// One machine check of the start and what came of it. `name` is "clock",
// "runtime" or "roots"; `outcome` one word ("ok", "behind", "missing",
// "added", "refused", "failed", "not_checked"); `detail` a short English
// text for support.
struct CheckResult {
  std::string name;
  std::string outcome;
  std::string detail;
  friend bool operator==(const CheckResult&, const CheckResult&) = default;
};

// The clock check's result: behind (the user was warned) or not.
CheckResult clock_check_result(bool behind);

// "clock ok (...)", as the log writes a check.
std::string check_line(const CheckResult& check);

struct CrashReportFact {
  std::string name;
  std::uintmax_t bytes = 0;
};

struct SupportFacts {
  std::string version;
  std::string platform;
  bool developer_build = false;
  // The server in effect and where it came from.
  std::optional<std::string> server_url;
  bool custom = false;
  std::string settings_file;
  bool settings_unreadable = false;
  std::optional<std::string> machine_file;  // the preset file read, if any
  bool machine_unreadable = false;
  // The shop's devices file in force, if any, and why it cannot be used.
  std::optional<std::string> devices_file;
  std::optional<std::string> devices_unreadable;
  std::optional<std::uint16_t> bridge_port;
  // Each {name, default, state, reasons, jobs}, as the bridge's printer
  // details give them.
  nlohmann::ordered_json printers = nlohmann::ordered_json::array();
  // The shop's other devices with their states, each an object with at
  // least "name" and "state"; none until devices are set up.
  nlohmann::ordered_json devices = nlohmann::ordered_json::array();
  // The print keys' journal: what is wrong with it ("journal_damaged",
  // "key_not_recorded"; none when all is well), in the system's words, and
  // where a damaged one was set aside.
  std::optional<std::string> journal_problem;
  std::string journal_detail;
  std::string journal_copy;
  std::vector<CheckResult> checks;
  // The start time of a last run that did not end normally.
  std::optional<std::string> last_run_started;
  std::vector<CrashReportFact> crash_reports;
  std::string crash_handling;
  std::optional<std::string> staged_update;
  std::string log_file;
  std::optional<std::string> log_problem;
  std::uint64_t log_lost = 0;
  std::vector<std::string> log_lines;  // the log's last lines, oldest first
};

// What the log says of the settings in force: the server and where it comes
// from, and each file that could not be used, with its path.
std::vector<std::string> settings_events(const SettingsRead& read);

// What the log says of the shop's devices file: where it is and the devices
// it names, or why it cannot be used; nothing without one.
std::vector<std::string> devices_events(const DevicesRead& read);

// The support view's entries of the shop's devices: {"name", "kind",
// "link", "default"} each.
nlohmann::ordered_json devices_json(const DevicesRead& read);

// The support view's record: {"version", "platform", "developer_build",
// "server": {"url", "custom"}, "settings": {"file", "unreadable",
// "machine_file", "machine_unreadable", "devices_file", "devices_unreadable"},
// "bridge": {"port"}, "printers", "devices", "journal": {"problem",
// "detail", "copy"}, "checks": [{"name", "outcome", "detail"}], "last_run":
// {"ended_normally", "started"}, "crash_reports": [{"name", "bytes"}],
// "crash_handling", "update": {"staged"}, "log": {"file", "problem", "lost",
// "lines"}}.
nlohmann::ordered_json support_state(const SupportFacts& facts);

// The support file: a title line with the time it was written, the state
// without the log's lines (indented JSON), then the whole `log` text.
std::string support_file_text(const nlohmann::ordered_json& state, std::string_view log,
                              std::chrono::system_clock::time_point now);

// The name the Save dialog offers: "tevara-support-20260115-103000.txt".
std::string support_file_name(std::chrono::system_clock::time_point now);

// The run record's text: the start time as the log writes it and the
// process id, on one line.
std::string run_record_text(std::chrono::system_clock::time_point started, std::uint64_t process);

// The start time in a run record's text (its first word, a log time), or
// "an unknown time" when it holds none.
std::string run_record_started(std::string_view text);

// The process id in a run record's text (its second word), if it holds one.
std::optional<std::uint64_t> run_record_process(std::string_view text);

}  // namespace tevara
