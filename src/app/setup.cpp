// The setup hook and the start-up sequence.
#include <cstdio>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "bridge/bridge.h"
#include "lib/desktop_object.h"
#include "lib/event_log.h"
#include "lib/manifest.h"
#include "lib/server_address.h"
#include "lib/settings.h"
#include "lib/support.h"
#include "platform/crash_reports.h"
#include "platform/log_file.h"
#include "platform/machine_checks.h"
#include "platform/settings_files.h"

namespace tevara::app {
namespace {

// The default server's host name, for the start page's placeholder and its
// "invalid" sentence.
std::string default_server_host() {
  std::optional<std::string> address = default_server_url();
  if (!address) return {};
  std::optional<url::Url> parsed = url::parse(*address);
  return parsed ? parsed->hostname() : std::string();
}

// The running instance's run record, ended when the shell ends normally or
// for an update's installer.
platform::RunRecord*& run_record() {
  static platform::RunRecord* record = nullptr;
  return record;
}

void end_of_run() {
  if (platform::RunRecord* record = run_record()) record->end();
}

// The log and the crash handling, first thing: every later step may write
// to it. Without a log folder the lines reach only the echo.
std::optional<std::filesystem::path> start_log() {
  Result<std::filesystem::path> folder = platform::log_folder();
  std::unique_ptr<LogFile> file;
  if (folder.ok()) {
    file = platform::open_log_file(*folder);
    platform::install_crash_handler(*folder);
  }
  install_event_log(std::make_shared<EventLog>(std::move(file), platform::log_echo()));
  const AppManifest& m = manifest();
  log_event("start", "Tevara Desktop " + std::string(m.version) + " (" + std::string(m.platform) +
                         (m.developer_build ? ", developer build" : "") + "), process " +
                         std::to_string(platform::process_id()));
  if (!folder.ok()) {
    log_event("log", folder.error().text());
    return std::nullopt;
  }
  return std::move(folder).value();
}

// What the last run left, said once the start knows it is the running instance.
std::optional<std::string> look_at_last_run(platform::RunRecord& record) {
  std::optional<std::string> started = record.begin();
  if (!started) return std::nullopt;
  std::string line = "the last run, started " + *started + ", did not end normally";
  const std::vector<platform::CrashReport> reports = record.reports_of_last_run();
  if (!reports.empty()) line += "; its crash report: " + path_text(reports.front().path);
  log_event("start", line);
  return started;
}

}  // namespace

std::shared_ptr<Services> make_services() {
  auto services = std::make_shared<Services>();
  platform::OsSettingsFiles files;
  services->devices = load_shop_devices(files);
  services->printing = make_print_service();
  services->printing->set_devices(services->devices.printers);
  services->devices.displays = make_pole_displays(services->devices, services->printing);
  services->updater = updater::make_updater(end_of_run);
  return services;
}

Status setup(platform::Shell& shell, Shared& shared) {
  const AppManifest& m = manifest();

  // 1. Start address.
  platform::OsSettingsFiles files;
  std::optional<std::string> start_address;
  if (auto path = config_path(files)) {
    const SettingsRead read = read_settings(files, *path);
    start_address = effective_server_url(read);
    for (const std::string& line : settings_events(read)) log_event("settings", line);
  } else {
    log_event("settings", path.error().text());
  }
  // 2. Token, never written to the log.
  Result<std::string> made = bridge::make_bridge_token();
  if (!made.ok()) return made.error();
  const std::string token = std::move(made.value());
  if (std::shared_ptr<EventLog> log = event_log()) log->hide(token);
  // 3. Allowed origin.
  std::optional<std::string> origin = start_address ? server_origin(*start_address) : std::nullopt;
  // 4. Shared records, the command table and the customer's screen (a
  // desktop object without the bridge: its window calls nothing).
  shared.access = std::make_shared<AccessState>(token, origin);
  shared.services = make_services();
  for (const std::string& line : devices_events(shared.services->devices.read)) {
    log_event("devices", line);
  }
  shared.commands = command_table(shared.access, *shared.services);
  add_support_commands(shared.commands, shared);
  add_devices_commands(shared.commands, shared);
  // A page can tell a developer build by its env.
  const std::string_view env = m.developer_build ? "development" : "production";
  shared.display = std::make_shared<ShellDisplay>(
      shared.access, desktop_object_script(desktop_platform(), env, m.version, std::nullopt));
  shared.display->attach(&shell);
  // 5. Bridge.
  // The bridge lives as long as the shell's services; without a free port
  // the shell runs without it (the desktop object then has no bridge).
  std::optional<std::uint16_t> port;
  Routes routes =
      bridge_routes(shared.services->printing, shared.services->updater, shared.display,
                    shared.services->devices.scales, shared.services->devices.displays);
  Result<std::unique_ptr<bridge::BridgeServer>> started =
      bridge::start_bridge_server(shared.access, std::move(routes), {});
  if (started) {
    shared.services->bridge = std::move(*started);
    port = shared.services->bridge->port();
  }
  shared.run.bridge_port = port;
  log_event("bridge", port ? "listening on 127.0.0.1:" + std::to_string(*port)
                           : "no port of 17891 to 17899 is free (" + started.error().text() +
                                 "): pages cannot print or open the drawer this run");
  shared.post = [&shell](std::function<void()> task) { shell.post(std::move(task)); };
  // 6. Update check, not waited for: the updater runs its one pass on a
  // worker of its own and stays silent; a worker that cannot start means no
  // update this run, which is all the shop would be told.
  if (shared.services->updater) (void)shared.services->updater->start_staging();
  // 7. The commands reach AccessState through `shared`.
  // 8. Desktop object.
  std::optional<BridgeEndpoint> bridge;
  if (port) bridge = BridgeEndpoint{*port, token};
  const std::string script = desktop_object_script(desktop_platform(), env, m.version, bridge) +
                             support_key_script(start_page_url() + "?support=1");
  // 9. The main window, on the start page.
  return shell.build_window(
      window_config(main_window_kind(), start_page_url(), script, shared.access));
}

int run_app() {
  const std::optional<std::filesystem::path> log_folder = start_log();
  std::vector<CheckResult> checks;
  const bool go_on = platform::run_machine_checks(checks);
  for (const CheckResult& check : checks) log_event("checks", check_line(check));
  if (!go_on) {
    log_event("start", "the web engine cannot run; the shell ends after its message");
    return 0;
  }

  const AppManifest& m = manifest();
  auto shared = std::make_shared<Shared>();
  shared->run.checks = std::move(checks);
  shared->run.log_folder = log_folder;
  platform::OsSettingsFiles files;
  std::optional<std::string> state_folder;
  if (auto path = config_path(files)) state_folder = path->parent_path().string();

  nlohmann::json info = {{"default_server_host", default_server_host()}};
  platform::ShellConfig config{
      .identifier = std::string(m.identifier),
      .main_window = std::string(main_window_kind().label),
      .state_folder = state_folder,
      .assets = m.asset_origin,
      .find_asset = [](std::string_view path) { return find_asset(path); },
      .page_info = info.dump(),
      .browser_arguments = std::string(m.browser_arguments),
      .fixed_runtime_folder = m.webview_install.mode == WebViewInstallMode::kFixedRuntime
                                  ? std::string(m.webview_install.path)
                                  : std::string(),
      .allow_command =
          [shared](std::string_view command, std::string_view window, std::string_view caller) {
            return allow_command(shared->commands, command, window, caller);
          },
      .run_command =
          [shared](const platform::CommandCall& call) { return dispatch_command(call, *shared); },
      .developer_tools = m.developer_build,
  };
  Status settings = check_update_settings(m.update);
  auto built = settings.ok() ? platform::Shell::create(std::move(config))
                             : Result<platform::Shell::Built>(settings.error());
  if (!built.ok()) {
    log_event("start", "failed to start: " + built.error().text());
    std::fprintf(stderr, "failed to start Tevara Desktop: %s\n", built.error().text().c_str());
    return 101;
  }
  switch (built->second_start) {
    case platform::SecondStart::kHandedOver:
      log_event("start", "another start of the shell runs: its window was brought forward");
      return 0;
    case platform::SecondStart::kNotAnswering:
      // The running instance owns the session all the same: say so, and end
      // like any second start.
      log_event("start", "another start of the shell runs but did not answer within 10 s");
      platform::show_startup_dialog(startup::not_answering_dialog());
      return 0;
    case platform::SecondStart::kNone:
      break;
  }
  std::optional<platform::RunRecord> record;
  if (log_folder) {
    record.emplace(*log_folder);
    shared->run.last_run_started = look_at_last_run(*record);
    platform::prune_crash_reports(*log_folder);
    run_record() = &*record;
  }
  Result<int> status =
      built->shell->run([shared](platform::Shell& shell) { return setup(shell, *shared); });
  // The bridge outlives the shell: the customer's screen lets it go first,
  // and the scales' readers end (a page's wait answers at once).
  if (shared->display) shared->display->attach(nullptr);
  if (shared->services && shared->services->devices.scales)
    shared->services->devices.scales->stop();
  // The process ends now: the bridge is left running to the end rather than
  // stopped, which would wait for a job's outcome that a page waits for. It
  // stays reachable (never destroyed, not lost).
  if (shared->services && shared->services->bridge) {
    static auto* const running = new std::vector<std::unique_ptr<bridge::BridgeServer>>();
    running->push_back(std::move(shared->services->bridge));
  }
  if (!status.ok()) {
    log_event("start", "the window could not be set up: " + status.error().text());
    std::fprintf(stderr, "Failed to setup app: %s\n", status.error().text().c_str());
    end_of_run();
    return 101;
  }
  log_event("start", "the shell ended normally (status " + std::to_string(*status) + ")");
  end_of_run();
  return *status;
}

}  // namespace tevara::app
