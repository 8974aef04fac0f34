// The support view's commands: the shell's state at a glance from every
// layer, and the support file saved where the user chooses.
#include <future>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "lib/event_log.h"
#include "lib/manifest.h"
#include "lib/settings.h"
#include "lib/support.h"
#include "platform/crash_reports.h"
#include "platform/log_file.h"
#include "platform/save_dialog.h"
#include "platform/settings_files.h"

namespace tevara::app {
namespace {

using json = nlohmann::ordered_json;

// The log lines the view shows; the file holds the whole log.
constexpr std::size_t kShownLines = 40;
constexpr std::size_t kShownBytes = 64 * 1024;
constexpr std::size_t kWholeLog = 2 * platform::kLogFileLimit + 64 * 1024;

constexpr std::string_view kSupportFileTitle = "حفظ ملف الدعم";
constexpr std::string_view kCrashReportTitle = "حفظ تقرير العطل";

std::vector<std::string> last_lines(const std::string& text, std::size_t count) {
  std::vector<std::string> lines;
  std::size_t end = text.size();
  while (end > 0 && lines.size() < count) {
    std::size_t start = text.rfind('\n', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    if (end > start) lines.insert(lines.begin(), text.substr(start, end - start));
    end = start == 0 ? 0 : start - 1;
  }
  return lines;
}

json printers_json(const std::vector<spooler::PrinterStatus>& printers) {
  json list = json::array();
  for (const spooler::PrinterStatus& printer : printers) {
    list.push_back({{"name", printer.name},
                    {"default", printer.is_default},
                    {"state", printer.state},
                    {"reasons", printer.reasons},
                    {"jobs", printer.jobs}});
  }
  return list;
}

SupportFacts gather(const Shared& shared) {
  const AppManifest& m = manifest();
  SupportFacts facts;
  facts.version = std::string(m.version);
  facts.platform = std::string(m.platform);
  facts.developer_build = m.developer_build;
  platform::OsSettingsFiles files;
  if (Result<std::filesystem::path> path = config_path(files)) {
    const SettingsRead read = read_settings(files, *path);
    facts.server_url = effective_server_url(read);
    facts.custom = read.config.server_url.has_value();
    facts.settings_file = path_text(*path);
    facts.settings_unreadable = read.user_unreadable;
    if (read.machine_file) facts.machine_file = path_text(*read.machine_file);
    facts.machine_unreadable = read.machine_unreadable;
  } else {
    facts.settings_file = path.error().text();
  }
  if (shared.services) {
    const DevicesRead& devices = shared.services->devices.read;
    if (devices.path) facts.devices_file = path_text(*devices.path);
    facts.devices_unreadable = devices.unreadable;
    facts.devices = devices_state(shared)["devices"];
  }
  facts.bridge_port = shared.run.bridge_port;
  if (shared.services && shared.services->printing) {
    facts.printers = printers_json(shared.services->printing->printer_details());
    const spooler::JournalHealth journal = shared.services->printing->journal_health();
    if (journal.problem) facts.journal_problem = std::string(word_of(*journal.problem));
    facts.journal_detail = journal.detail;
    facts.journal_copy = journal.copy;
  }
  if (shared.services && shared.services->updater) {
    facts.staged_update = shared.services->updater->staged_update_version();
  }
  facts.checks = shared.run.checks;
  facts.last_run_started = shared.run.last_run_started;
  if (shared.run.log_folder) {
    for (const platform::CrashReport& report : platform::crash_reports(*shared.run.log_folder)) {
      facts.crash_reports.push_back({report.name, report.bytes});
    }
  }
  facts.crash_handling = std::string(platform::crash_handling());
  if (std::shared_ptr<EventLog> log = event_log()) {
    facts.log_file = log->location();
    facts.log_problem = log->problem();
    facts.log_lost = log->lost();
    facts.log_lines = last_lines(log->tail(kShownBytes), kShownLines);
  }
  return facts;
}

// The Save dialog on the main thread, waited for here (a command's own
// thread). None when the user cancels or the shell ends meanwhile.
std::optional<std::filesystem::path> ask(const Shared& shared, std::string_view title,
                                         std::string offered) {
  if (!shared.post) return std::nullopt;
  auto chosen = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
  std::future<std::optional<std::filesystem::path>> answer = chosen->get_future();
  shared.post([chosen, title, offered = std::move(offered)] {
    chosen->set_value(platform::ask_where_to_save(title, offered));
  });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the task was dropped unrun: the shell is ending
  }
}

json saved(const std::optional<std::filesystem::path>& path) {
  return {{"saved", path ? json(path_text(*path)) : json(nullptr)}};
}

CommandResult save_crash_report(const Shared& shared, const std::string& name) {
  std::optional<platform::CrashReport> report;
  if (shared.run.log_folder) {
    for (platform::CrashReport& kept : platform::crash_reports(*shared.run.log_folder)) {
      if (kept.name == name) report = std::move(kept);
    }
  }
  // Only a report of the list: a name is never a path.
  if (!report) return fail(Code::no_such_report, name);
  std::optional<std::filesystem::path> target = ask(shared, kCrashReportTitle, name);
  if (target) {
    std::error_code ec;
    std::filesystem::copy_file(report->path, *target,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      log_event("support", "the crash report could not be saved to " + path_text(*target) + ": " +
                               ec.message());
      return fail(Code::system, "could not save " + path_text(*target) + ": " + ec.message());
    }
    log_event("support", "crash report " + name + " saved to " + path_text(*target));
  }
  return saved(target);
}

CommandResult save_support_file(const Shared& shared) {
  const auto now = std::chrono::system_clock::now();
  std::optional<std::filesystem::path> target =
      ask(shared, kSupportFileTitle, support_file_name(now));
  if (!target) return saved(target);
  std::shared_ptr<EventLog> log = event_log();
  const std::string text =
      support_file_text(support_state(gather(shared)), log ? log->tail(kWholeLog) : "", now);
  platform::OsSettingsFiles files;
  if (Status written = files.write_file(*target, text); !written) {
    log_event("support", "the support file could not be saved: " + written.error().text());
    return written.error();
  }
  log_event("support", "support file saved to " + path_text(*target));
  return saved(target);
}

}  // namespace

void add_support_commands(CommandTable& table, const Shared& shared) {
  table.push_back(Command{.name = "get_support_state",
                          .body = CommandBody::kJson,
                          .callers = CommandCallers::kLocalPages,
                          .run = [&shared](const CommandInput&) -> CommandResult {
                            return support_state(gather(shared));
                          }});
  table.push_back(Command{
      .name = "save_support_file",
      .body = CommandBody::kJson,
      .callers = CommandCallers::kLocalPages,
      .run = [&shared](const CommandInput& input) -> CommandResult {
        if (!input.args.is_object()) {
          return fail(Code::system, "invalid args for command `save_support_file`");
        }
        if (const auto crash = input.args.find("crash"); crash != input.args.end()) {
          if (!crash->is_string()) {
            return fail(Code::system, "invalid args `crash` for command `save_support_file`");
          }
          return save_crash_report(shared, crash->get<std::string>());
        }
        return save_support_file(shared);
      }});
}

}  // namespace tevara::app
