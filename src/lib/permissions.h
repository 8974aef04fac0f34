// Which pages may call which shell commands.
#pragma once

#include <string_view>

#include "lib/result.h"

namespace tevara {

// True when `page_url` is on the shell's own asset origin (the start page).
bool is_local_page(std::string_view page_url);

// The command permission rule; refusals carry "Command <name> not allowed by ACL".
Status is_command_allowed(std::string_view command, std::string_view window_label,
                          std::string_view page_url);

}  // namespace tevara
