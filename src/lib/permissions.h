// Which pages may call which shell commands.
#pragma once

#include <string_view>

#include "lib/commands.h"
#include "lib/result.h"

namespace tevara {

// True when `page_url` is on the shell's own asset origin (the start page).
bool is_local_page(std::string_view page_url);

// The command permission rule: a command of `commands`, in a window whose row
// (lib/manifest.h) grants commands, from a page its row allows. Refusals
// carry "Command <name> not allowed by ACL".
Status is_command_allowed(const CommandTable& commands, std::string_view command,
                          std::string_view window_label, std::string_view page_url);

}  // namespace tevara
