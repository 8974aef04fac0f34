// The start page's commands: read and change the settings and keep the
// allowed origin of the bridge and the navigation policy in step.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/access_state.h"
#include "lib/result.h"
#include "lib/settings.h"

namespace tevara {

using CommandResult = Result<nlohmann::ordered_json>;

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
// in config.json.unreadable).
CommandResult get_start_state(SettingsFiles& files);

// The five commands by name with their JSON argument object. Unknown names and
// a missing or non-text "url" argument fail with a text of their own.
CommandResult run_start_command(std::string_view name, const nlohmann::json& args,
                                SettingsFiles& files, AccessState* access);

}  // namespace tevara
