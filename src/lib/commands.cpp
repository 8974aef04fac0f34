#include "lib/commands.h"

#include "lib/server_address.h"
#include "lib/support.h"

namespace tevara {
namespace {

using json = nlohmann::ordered_json;

json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

// Before a save replaces a user file that could not be read, its bytes are
// kept beside it, so that a user's choice never throws away what someone
// wrote there by hand.
Status keep_unreadable_copy(SettingsFiles& files, const std::filesystem::path& path,
                            const SettingsRead& read) {
  if (!read.user_unreadable) return {};
  std::optional<std::string> text = files.read_file(path);
  if (!text) return {};
  return write_file_atomically(files, unreadable_copy_path(path), *text);
}

}  // namespace

CommandResult get_server_url(SettingsFiles& files) {
  auto path = config_path(files);
  if (!path) return fail(path.error());
  return optional_text(effective_server_url(read_settings(files, *path)));
}

CommandResult set_server_url(SettingsFiles& files, AccessState* access, std::string_view url) {
  Result<std::string> address = normalize_server_url(url);
  if (!address) return fail(address.error());
  auto path = config_path(files);
  if (!path) return fail(path.error());
  const SettingsRead read = read_settings(files, *path);
  const bool keep_flag = read.config.opened_once && effective_server_url(read) == *address;
  if (Status kept = keep_unreadable_copy(files, *path, read); !kept) return fail(kept.error());
  if (Status saved = save_config(files, *path, {.server_url = *address, .opened_once = keep_flag});
      !saved) {
    return fail(saved.error());
  }
  if (access) access->set_allowed_origin(server_origin(*address));
  return json(*address);
}

CommandResult clear_server_url(SettingsFiles& files, AccessState* access) {
  auto path = config_path(files);
  const SettingsRead read = path ? read_settings(files, *path) : SettingsRead{};
  if (access) {
    std::optional<std::string> fallback = fallback_server_url(read);
    access->set_allowed_origin(fallback ? server_origin(*fallback) : std::nullopt);
  }
  if (!path) return fail(path.error());
  if (Status kept = keep_unreadable_copy(files, *path, read); !kept) return fail(kept.error());
  if (Status saved = save_config(files, *path, AppConfig{}); !saved) return fail(saved.error());
  return json(nullptr);
}

CommandResult mark_opened(SettingsFiles& files) {
  auto path = config_path(files);
  if (!path) return fail(path.error());
  SettingsRead read = read_settings(files, *path);
  // A file that could not be read stays as it is until the user chooses a
  // server: the flag alone is not worth what it would throw away.
  if (read.user_unreadable) return json(nullptr);
  if (!effective_server_url(read) || read.config.opened_once) return json(nullptr);
  read.config.opened_once = true;
  if (Status saved = save_config(files, *path, read.config); !saved) return fail(saved.error());
  return json(nullptr);
}

CommandResult get_start_state(SettingsFiles& files) {
  auto path = config_path(files);
  if (!path) return fail(path.error());
  const SettingsRead read = read_settings(files, *path);
  json state = json::object();
  state["server_url"] = optional_text(effective_server_url(read));
  state["custom"] = read.config.server_url.has_value();
  state["opened_once"] = read.config.opened_once;
  if (std::optional<std::filesystem::path> file = unreadable_settings_file(read)) {
    state["settings_unreadable"] = true;
    state["settings_file"] = path_text(*file);
    state["settings_scope"] = read.user_unreadable ? "user" : "machine";
  }
  return state;
}

CommandResult run_start_command(std::string_view name, const nlohmann::json& args,
                                SettingsFiles& files, AccessState* access) {
  if (name == "get_server_url") return get_server_url(files);
  if (name == "clear_server_url") return clear_server_url(files, access);
  if (name == "mark_opened") return mark_opened(files);
  if (name == "get_start_state") return get_start_state(files);
  if (name == "set_server_url") {
    if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
      return fail("invalid args `url` for command `set_server_url`: expected a string");
    }
    return set_server_url(files, access, args["url"].get_ref<const std::string&>());
  }
  return fail("command " + std::string(name) + " not found");
}

}  // namespace tevara
