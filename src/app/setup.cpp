// The setup hook and the start-up sequence.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "bridge/bridge.h"
#include "lib/desktop_object.h"
#include "lib/manifest.h"
#include "lib/server_address.h"
#include "lib/settings.h"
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

}  // namespace

std::shared_ptr<Services> make_services() {
  auto services = std::make_shared<Services>();
  platform::OsSettingsFiles files;
  services->devices = load_shop_devices(files);
  services->printing = make_print_service();
  services->printing->set_devices(services->devices.printers);
  services->devices.displays = make_pole_displays(services->devices, services->printing);
  services->updater = updater::make_updater();
  return services;
}

Status setup(platform::Shell& shell, Shared& shared) {
  const AppManifest& m = manifest();

  // 1. Start address.
  platform::OsSettingsFiles files;
  std::optional<std::string> start_address;
  if (auto path = config_path(files))
    start_address = effective_server_url(read_settings(files, *path));
  // 2. Token.
  Result<std::string> made = bridge::make_bridge_token();
  if (!made.ok()) return made.error();
  const std::string token = std::move(made.value());
  // 3. Allowed origin.
  std::optional<std::string> origin = start_address ? server_origin(*start_address) : std::nullopt;
  // 4. Shared records, the command table and the customer's screen (a
  // desktop object without the bridge: its window calls nothing).
  shared.access = std::make_shared<AccessState>(token, origin);
  shared.services = make_services();
  shared.commands = command_table(shared.access, *shared.services);
  shared.display = std::make_shared<ShellDisplay>(
      shared.access,
      desktop_object_script(desktop_platform(), "production", m.version, std::nullopt));
  shared.display->attach(&shell);
  // 5. Bridge.
  // The bridge lives as long as the shell's services; without a free port
  // the shell runs without it (the desktop object then has no bridge).
  std::optional<std::uint16_t> port;
  Routes routes = bridge_routes(shared.services->printing, shared.services->updater, shared.display,
                                shared.services->devices.displays);
  Result<std::unique_ptr<bridge::BridgeServer>> started =
      bridge::start_bridge_server(shared.access, std::move(routes), {});
  if (started) {
    shared.services->bridge = std::move(*started);
    port = shared.services->bridge->port();
  }
  // 6. Update check, not waited for: the updater runs its one pass on a
  // worker of its own and stays silent; a worker that cannot start means no
  // update this run, which is all the shop would be told.
  if (shared.services->updater) (void)shared.services->updater->start_staging();
  // 7. The commands reach AccessState through `shared`.
  // 8. Desktop object.
  std::optional<BridgeEndpoint> bridge;
  if (port) bridge = BridgeEndpoint{*port, token};
  const std::string script =
      desktop_object_script(desktop_platform(), "production", m.version, bridge);
  // 9. The main window, on the start page.
  return shell.build_window(
      window_config(main_window_kind(), start_page_url(), script, shared.access));
}

int run_app() {
  if (!platform::run_machine_checks()) return 0;

  const AppManifest& m = manifest();
  auto shared = std::make_shared<Shared>();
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
    std::fprintf(stderr, "failed to start Tevara Desktop: %s\n", built.error().text().c_str());
    return 101;
  }
  switch (built->second_start) {
    case platform::SecondStart::kHandedOver:
      return 0;
    case platform::SecondStart::kNotAnswering:
      // The running instance owns the session all the same: say so, and end
      // like any second start.
      platform::show_startup_dialog(startup::not_answering_dialog());
      return 0;
    case platform::SecondStart::kNone:
      break;
  }
  Result<int> status =
      built->shell->run([shared](platform::Shell& shell) { return setup(shell, *shared); });
  // The bridge outlives the shell: the customer's screen lets it go first.
  if (shared->display) shared->display->attach(nullptr);
  // The process ends now: the bridge is left running to the end rather than
  // stopped, which would wait for a job's outcome that a page waits for.
  if (shared->services) (void)shared->services->bridge.release();
  if (!status.ok()) {
    std::fprintf(stderr, "Failed to setup app: %s\n", status.error().text().c_str());
    return 101;
  }
  return *status;
}

}  // namespace tevara::app
