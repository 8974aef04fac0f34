// The shell's commands, one table: each row names a command, the body it
// takes and the pages that may call it, and runs it. The start page's five
// commands (read and change the settings and keep the allowed origin of the
// bridge and the navigation policy in step) are rows of this file; a feature
// above adds its own (the receipt service's print_receipt). The permission
// rule (lib/permissions.h) and the dispatcher read the same rows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/access_state.h"
#include "lib/result.h"
#include "lib/settings.h"

namespace tevara {

using CommandResult = Result<nlohmann::ordered_json>;

// What a command's body is.
enum class CommandBody {
  kJson,   // a JSON text: the arguments object ("{}" when empty)
  kBytes,  // raw bytes with "x-" option headers (a receipt's pixels)
};

// Which pages may call a command (in a window whose row grants commands,
// lib/manifest.h).
enum class CommandCallers {
  kLocalPages,  // the shell's own pages on its asset origin; no remote page
};

// One call as a command's handler sees it.
struct CommandInput {
  const nlohmann::json& args;           // kJson: the parsed arguments; else an empty object
  std::span<const std::uint8_t> bytes;  // the raw body
  // kBytes: whether the body's content type says raw bytes (none, or
  // application/octet-stream).
  bool binary = true;
  // A request header of the call by lower-case name ("x-width").
  std::function<std::optional<std::string>(std::string_view name)> header;
};

struct Command {
  std::string name;  // "get_start_state"
  CommandBody body = CommandBody::kJson;
  CommandCallers callers = CommandCallers::kLocalPages;
  std::function<CommandResult(const CommandInput& input)> run;
};

using CommandTable = std::vector<Command>;

// The row named `name`, or nullptr.
const Command* find_command(const CommandTable& table, std::string_view name);

// The start page's five rows, over the settings files and the shared access
// record (which may be null: nothing to keep in step).
CommandTable start_commands(std::shared_ptr<SettingsFiles> files,
                            std::shared_ptr<AccessState> access);

// Runs the row named `name` on a call's raw body: a JSON body is parsed first
// (empty: "{}"). Unknown names and a body that is not JSON fail with a text
// of their own.
CommandResult run_command(const CommandTable& table, std::string_view name, std::string_view body,
                          std::string_view content_type,
                          std::function<std::optional<std::string>(std::string_view)> header);

CommandResult get_server_url(SettingsFiles& files);
CommandResult set_server_url(SettingsFiles& files, AccessState* access, std::string_view url);
CommandResult clear_server_url(SettingsFiles& files, AccessState* access);
CommandResult mark_opened(SettingsFiles& files);
// {"server_url", "custom", "opened_once"}, and "settings_unreadable": true,
// "settings_file" (its path) and "settings_scope" ("user", or "machine" for
// the machine's preset) after them when settings that decide the server
// could not be read (the server is then the machine's preset or the default,
// and the file is left as it is: mark_opened saves nothing over it;
// set_server_url and clear_server_url replace the user's, keeping its bytes
// in config.json.unreadable). The shell's table adds "journal" once a run
// when the print keys' journal was found damaged (PrintService::journal_notice).
CommandResult get_start_state(SettingsFiles& files);

}  // namespace tevara
