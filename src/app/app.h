// The start-up sequence, the setup hook and the command dispatcher.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/bridge_services.h"
#include "app/customer_display.h"
#include "app/devices.h"
#include "bridge/bridge.h"
#include "lib/access_state.h"
#include "lib/commands.h"
#include "lib/result.h"
#include "lib/support.h"
#include "platform/webview.h"
#include "spooler/print_service.h"
#include "updater/updater.h"

namespace tevara::app {

// From process entry to the end: the machine checks, the shell built from the
// manifest, the event loop. Returns the process exit status.
int run_app();

// The run's native services: the receipt service, the updater (which holds
// the pending update slot), and the bridge once it runs.
struct Services {
  ShopDevices devices;
  std::shared_ptr<spooler::PrintService> printing;
  std::shared_ptr<updater::Updater> updater;
  std::unique_ptr<bridge::BridgeServer> bridge;
};
std::shared_ptr<Services> make_services();

// What the start found, for the support view.
struct RunFacts {
  std::vector<CheckResult> checks;
  // The start time of a last run that did not end normally.
  std::optional<std::string> last_run_started;
  // The log's folder (its crash reports); none when it cannot be determined.
  std::optional<std::filesystem::path> log_folder;
  std::optional<std::uint16_t> bridge_port;
};

// Everything the setup hook leaves behind for the commands and the policy.
struct Shared {
  std::shared_ptr<AccessState> access;
  std::shared_ptr<Services> services;
  // The one command table: the start page's rows, print_receipt and the
  // support view's rows.
  CommandTable commands;
  std::shared_ptr<ShellDisplay> display;
  RunFacts run;
  // Runs a task on the main thread (the shell's post), for the commands'
  // dialogs.
  std::function<void(std::function<void()>)> post;
};

// The run's command table over its records and services.
CommandTable command_table(const std::shared_ptr<AccessState>& access, const Services& services);

// The setup hook: settings, token, allowed origin, shared records, the
// command table, the customer's screen, bridge, update task, then the main
// window on the start page.
Status setup(platform::Shell& shell, Shared& shared);

// The command dispatcher: a row of the command table.
platform::CommandReply dispatch_command(const platform::CommandCall& call, const Shared& shared);

// The support view's rows (support.cpp), for the start page:
// get_support_state, the shell's state at a glance, and save_support_file,
// which asks where to save the support file ({"crash": NAME}: that crash
// report instead) and answers {"saved": PATH}, or {"saved": null} when the
// user cancelled. The rows read `shared`, which outlives them.
void add_support_commands(CommandTable& table, const Shared& shared);

// The devices view's row (devices_view.cpp), for the start page:
// get_devices, the shop's devices file and each device with its state.
void add_devices_commands(CommandTable& table, const Shared& shared);
// The same facts, for the support view.
nlohmann::ordered_json devices_state(const Shared& shared);

// The permission rule on the caller's origin as the engine reported it.
Status allow_command(const CommandTable& commands, std::string_view command,
                     std::string_view window_label, std::string_view caller);

}  // namespace tevara::app
