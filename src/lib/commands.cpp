#include "lib/commands.h"

#include "lib/server_address.h"

namespace tevara {
namespace {

using json = nlohmann::ordered_json;

json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

}  // namespace

CommandResult get_server_url(SettingsFiles& files) {
  auto path = config_path(files);
  if (!path) return fail(path.error());
  return optional_text(effective_server_url(load_config(files, *path)));
}

CommandResult set_server_url(SettingsFiles& files, AccessState* access, std::string_view url) {
  Result<std::string> address = normalize_server_url(url);
  if (!address) return fail(address.error());
  auto path = config_path(files);
  if (!path) return fail(path.error());
  const AppConfig loaded = load_config(files, *path);
  const bool keep_flag = loaded.opened_once && effective_server_url(loaded) == *address;
  if (Status saved = save_config(files, *path, {.server_url = *address, .opened_once = keep_flag});
      !saved) {
    return fail(saved.error());
  }
  if (access) access->set_allowed_origin(server_origin(*address));
  return json(*address);
}

CommandResult clear_server_url(SettingsFiles& files, AccessState* access) {
  if (access) {
    std::optional<std::string> fallback = default_server_url();
    access->set_allowed_origin(fallback ? server_origin(*fallback) : std::nullopt);
  }
  auto path = config_path(files);
  if (!path) return fail(path.error());
  if (Status saved = save_config(files, *path, AppConfig{}); !saved) return fail(saved.error());
  return json(nullptr);
}

CommandResult mark_opened(SettingsFiles& files) {
  auto path = config_path(files);
  if (!path) return fail(path.error());
  AppConfig config = load_config(files, *path);
  if (!effective_server_url(config) || config.opened_once) return json(nullptr);
  config.opened_once = true;
  if (Status saved = save_config(files, *path, config); !saved) return fail(saved.error());
  return json(nullptr);
}

CommandResult get_start_state(SettingsFiles& files) {
  auto path = config_path(files);
  if (!path) return fail(path.error());
  const AppConfig config = load_config(files, *path);
  json state = json::object();
  state["server_url"] = optional_text(effective_server_url(config));
  state["custom"] = config.server_url.has_value();
  state["opened_once"] = config.opened_once;
  return state;
}

CommandResult run_start_command(std::string_view name, const nlohmann::json& args, SettingsFiles& files,
                                AccessState* access) {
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
