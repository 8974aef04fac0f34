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
#include "lib/access_state.h"
#include "lib/result.h"
#include "lib/support.h"
#include "platform/webview.h"
#include "spooler/receipt_service.h"
#include "updater/updater.h"

namespace tevara::app {

// From process entry to the end: the machine checks, the shell built from the
// manifest, the event loop. Returns the process exit status.
int run_app();

// The run's native services: the receipt service, the updater (which holds
// the pending update slot) and the bridge's services over both.
struct Services {
  std::shared_ptr<spooler::ReceiptService> receipts;
  std::shared_ptr<updater::Updater> updater;
  bridge::BridgeServices bridge;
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
  RunFacts run;
  // Runs a task on the main thread (the shell's post), for the commands'
  // dialogs.
  std::function<void(std::function<void()>)> post;
};

// The setup hook: settings, token, allowed origin, shared records, bridge,
// update task, then the window "main" on the start page.
Status setup(platform::Shell& shell, Shared& shared);

// The command dispatcher: the five start commands, print_receipt and the
// support view's two.
platform::CommandReply dispatch_command(const platform::CommandCall& call, const Shared& shared);

// The support view's commands (support.cpp): get_support_state, the shell's
// state at a glance, and save_support_file, which asks where to save the
// support file ({"crash": NAME}: that crash report instead) and answers
// {"saved": PATH}, or {"saved": null} when the user cancelled.
bool is_support_command(std::string_view name);
platform::CommandReply run_support_command(const platform::CommandCall& call, const Shared& shared);

// The permission rule on the caller's origin as the engine reported it.
Status allow_command(std::string_view command, std::string_view window_label,
                     std::string_view caller);

}  // namespace tevara::app
