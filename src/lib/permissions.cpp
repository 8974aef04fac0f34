#include "lib/permissions.h"

#include <string>

#include "lib/manifest.h"

namespace tevara {
namespace {

Error refused(std::string_view command) {
  return fail(Code::system, "Command " + std::string(command) + " not allowed by ACL");
}

bool callers_admit(CommandCallers callers, std::string_view page_url) {
  switch (callers) {
    case CommandCallers::kLocalPages:
      return is_local_page(page_url);
  }
  return false;
}

}  // namespace

bool is_local_page(std::string_view page_url) {
  return manifest().asset_origin.is_origin_of(page_url);
}

// The web-view shell of this product has no generic commands and no
// plug-in commands ("plugin:..."), so no grant covers any name outside the
// table, whatever the window.
Status is_command_allowed(const CommandTable& commands, std::string_view command,
                          std::string_view window_label, std::string_view page_url) {
  const WindowKind* window = find_window_kind(window_label);
  if (!window || window->commands != CommandGrant::kStartPageCommands) return refused(command);
  const Command* row = find_command(commands, command);
  if (!row || !callers_admit(row->callers, page_url)) return refused(command);
  return {};
}

}  // namespace tevara
