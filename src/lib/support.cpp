#include "lib/support.h"

#include <algorithm>

#include "lib/event_log.h"
#include "lib/settings.h"

namespace tevara {
namespace {

using json = nlohmann::ordered_json;

json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

// A log time's characters: digits, "-", ":", ".", "T" and "Z".
bool is_log_time(std::string_view word) {
  if (word.size() < 20 || word.size() > 30 || word.back() != 'Z') return false;
  return std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '.' || c == 'T' || c == 'Z';
  });
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

CheckResult clock_check_result(bool behind) {
  if (behind) return {"clock", "behind", "earlier than the build's time less a day; warned"};
  return {"clock", "ok", "not behind the build's time"};
}

std::string check_line(const CheckResult& check) {
  std::string line = check.name + " " + check.outcome;
  if (!check.detail.empty()) line += " (" + check.detail + ")";
  return line;
}

std::vector<std::string> settings_events(const SettingsRead& read) {
  std::vector<std::string> events;
  const std::optional<std::string> server = effective_server_url(read);
  std::string line = "the server is " + server.value_or("(none)");
  if (read.config.server_url) {
    line += ", chosen on this computer (" + path_text(read.user_file) + ")";
  } else if (read.machine_server_url) {
    line += ", the machine's preset (" + path_text(read.machine_file.value_or("")) + ")";
  } else {
    line += ", the built-in default";
  }
  events.push_back(std::move(line));
  if (read.user_unreadable) {
    events.push_back(path_text(read.user_file) +
                     " cannot be read as settings; it is left as it is for someone to mend");
  }
  if (read.machine_unreadable && read.machine_file) {
    events.push_back("the machine's preset " + path_text(*read.machine_file) + " is not used (" +
                     read.machine_fault + ")");
  }
  return events;
}

std::vector<std::string> devices_events(const DevicesRead& read) {
  if (!read.path) return {};
  const std::string file = path_text(*read.path) + (read.machine ? " (the machine's)" : "");
  if (read.unreadable) {
    return {file + " cannot be used (" + *read.unreadable + "); no device of it is used"};
  }
  std::string names;
  for (const DeviceConfig& device : read.devices) {
    names += (names.empty() ? "" : ", ") + device.name + " (" + std::string(kind_word(device.kind)) +
             ", " + device.link + ")";
  }
  return {file + ": " + std::to_string(read.devices.size()) + " devices" +
          (names.empty() ? std::string() : ": " + names)};
}

json devices_json(const DevicesRead& read) {
  json list = json::array();
  for (const DeviceConfig& device : read.devices) {
    list.push_back({{"name", device.name},
                    {"kind", kind_word(device.kind)},
                    {"link", device.link},
                    {"default", device.is_default}});
  }
  return list;
}

json support_state(const SupportFacts& facts) {
  json state = json::object();
  state["version"] = facts.version;
  state["platform"] = facts.platform;
  state["developer_build"] = facts.developer_build;
  state["server"] = {{"url", optional_text(facts.server_url)}, {"custom", facts.custom}};
  state["settings"] = {{"file", facts.settings_file},
                       {"unreadable", facts.settings_unreadable},
                       {"machine_file", optional_text(facts.machine_file)},
                       {"machine_unreadable", facts.machine_unreadable},
                       {"devices_file", optional_text(facts.devices_file)},
                       {"devices_unreadable", optional_text(facts.devices_unreadable)}};
  state["bridge"] = {{"port", facts.bridge_port ? json(*facts.bridge_port) : json(nullptr)}};
  state["printers"] = facts.printers;
  state["devices"] = facts.devices;
  state["journal"] = {{"problem", optional_text(facts.journal_problem)},
                      {"detail", facts.journal_detail},
                      {"copy", facts.journal_copy}};
  json checks = json::array();
  for (const CheckResult& check : facts.checks) {
    checks.push_back({{"name", check.name}, {"outcome", check.outcome}, {"detail", check.detail}});
  }
  state["checks"] = std::move(checks);
  state["last_run"] = {{"ended_normally", !facts.last_run_started.has_value()},
                       {"started", optional_text(facts.last_run_started)}};
  json reports = json::array();
  for (const CrashReportFact& report : facts.crash_reports) {
    reports.push_back({{"name", report.name}, {"bytes", report.bytes}});
  }
  state["crash_reports"] = std::move(reports);
  state["crash_handling"] = facts.crash_handling;
  state["update"] = {{"staged", optional_text(facts.staged_update)}};
  state["log"] = {{"file", facts.log_file},
                  {"problem", optional_text(facts.log_problem)},
                  {"lost", facts.log_lost},
                  {"lines", facts.log_lines}};
  return state;
}

std::string support_file_text(const json& state, std::string_view log,
                              std::chrono::system_clock::time_point now) {
  json facts = state;
  if (facts.contains("log") && facts["log"].is_object()) facts["log"].erase("lines");
  std::string text = "Tevara Desktop support file, written " + log_time(now) + "\n\n";
  text += facts.dump(2, ' ', false, json::error_handler_t::replace);
  text += "\n\n---- the log, oldest line first ----\n";
  text += log;
  if (!log.empty() && log.back() != '\n') text += '\n';
  return text;
}

std::string support_file_name(std::chrono::system_clock::time_point now) {
  // "2026-01-15T10:30:00.123Z" to "20260115-103000".
  const std::string time = log_time(now);
  std::string stamp;
  for (char c : time.substr(0, 19)) {
    if (c == 'T') {
      stamp += '-';
    } else if (c >= '0' && c <= '9') {
      stamp += c;
    }
  }
  return "tevara-support-" + stamp + ".txt";
}

std::string run_record_text(std::chrono::system_clock::time_point started, std::uint64_t process) {
  return log_time(started) + " " + std::to_string(process) + "\n";
}

std::string run_record_started(std::string_view text) {
  const std::size_t end = text.find_first_of(" \t\r\n");
  const std::string_view word = text.substr(0, end);
  return is_log_time(word) ? std::string(word) : std::string("an unknown time");
}

std::optional<std::uint64_t> run_record_process(std::string_view text) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view digits = text.substr(space + 1);
  digits = digits.substr(0, digits.find_first_not_of("0123456789"));
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

}  // namespace tevara
