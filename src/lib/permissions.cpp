#include "lib/permissions.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "lib/manifest.h"

namespace tevara {
namespace {

// The shell's own commands: callable from the start page, by no other page.
constexpr std::array<std::string_view, 8> kShellCommands = {
    "get_start_state", "get_server_url", "set_server_url",    "clear_server_url",
    "mark_opened",     "print_receipt",  "get_support_state", "save_support_file",
};

bool contains(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

Error refused(std::string_view command) {
  return fail("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace

bool is_local_page(std::string_view page_url) {
  return manifest().asset_origin.is_origin_of(page_url);
}

// The web-view shell of this product has no generic commands and no
// plug-in commands ("plugin:..."), so no grant covers any other name, whatever
// the window: only the shell's own commands, from a local page, run.
Status is_command_allowed(std::string_view command, std::string_view /*window_label*/,
                          std::string_view page_url) {
  if (contains(kShellCommands, command) && is_local_page(page_url)) return {};
  return refused(command);
}

}  // namespace tevara
