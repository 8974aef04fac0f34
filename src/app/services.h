// The pieces of other modules that the setup hook and the dispatcher call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/access_state.h"
#include "lib/result.h"
#include "platform/webview.h"

namespace tevara::app {

// The pending update slot and whatever else the bridge host needs for the run.
struct Services;

// 32 lower-case hexadecimal digits, new for each run.
Result<std::string> make_token();

// The empty pending update slot and the bridge host.
std::shared_ptr<Services> make_services();

// Starts the bridge thread; the bound loopback port, or none.
std::optional<std::uint16_t> start_bridge(const std::shared_ptr<AccessState>& access,
                                          const std::shared_ptr<Services>& services);

// Starts the background update task on the shell's task runner.
void start_update_task(platform::Shell& shell, const std::shared_ptr<Services>& services);

// The print_receipt command: raw RGBA body and the "x-" option headers.
platform::CommandReply print_receipt(const platform::CommandCall& call, Services& services);

// The machine checks before anything else; false: stop (exit status 0).
bool machine_checks();

}  // namespace tevara::app
