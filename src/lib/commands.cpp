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
  if (!path) return path.error();
  return optional_text(effective_server_url(read_settings(files, *path)));
}

CommandResult set_server_url(SettingsFiles& files, AccessState* access, std::string_view url) {
  Result<std::string> address = normalize_server_url(url);
  if (!address) return address.error();
  auto path = config_path(files);
  if (!path) return path.error();
  const SettingsRead read = read_settings(files, *path);
  const bool keep_flag = read.config.opened_once && effective_server_url(read) == *address;
  if (Status kept = keep_unreadable_copy(files, *path, read); !kept) return kept.error();
  if (Status saved = save_config(files, *path, {.server_url = *address, .opened_once = keep_flag});
      !saved) {
    return saved.error();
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
  if (!path) return path.error();
  if (Status kept = keep_unreadable_copy(files, *path, read); !kept) return kept.error();
  if (Status saved = save_config(files, *path, AppConfig{}); !saved) return saved.error();
  return json(nullptr);
}

CommandResult mark_opened(SettingsFiles& files) {
  auto path = config_path(files);
  if (!path) return path.error();
  SettingsRead read = read_settings(files, *path);
  // A file that could not be read stays as it is until the user chooses a
  // server: the flag alone is not worth what it would throw away.
  if (read.user_unreadable) return json(nullptr);
  if (!effective_server_url(read) || read.config.opened_once) return json(nullptr);
  read.config.opened_once = true;
  if (Status saved = save_config(files, *path, read.config); !saved) return saved.error();
  return json(nullptr);
}

CommandResult get_start_state(SettingsFiles& files) {
  auto path = config_path(files);
  if (!path) return path.error();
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

const Command* find_command(const CommandTable& table, std::string_view name) {
  for (const Command& command : table) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

CommandTable start_commands(std::shared_ptr<SettingsFiles> files,
                            std::shared_ptr<AccessState> access) {
  const auto row = [&](std::string name, auto run) {
    return Command{.name = std::move(name),
                   .body = CommandBody::kJson,
                   .callers = CommandCallers::kLocalPages,
                   .run = [files, access, run](const CommandInput& input) {
                     return run(*files, access.get(), input.args);
                   }};
  };
  return {
      row("get_start_state",
          [](SettingsFiles& f, AccessState*, const nlohmann::json&) { return get_start_state(f); }),
      row("get_server_url",
          [](SettingsFiles& f, AccessState*, const nlohmann::json&) { return get_server_url(f); }),
      row("set_server_url",
          [](SettingsFiles& f, AccessState* a, const nlohmann::json& args) -> CommandResult {
            if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
              return fail(Code::system,
                          "invalid args `url` for command `set_server_url`: expected a string");
            }
            return set_server_url(f, a, args["url"].get_ref<const std::string&>());
          }),
      row("clear_server_url", [](SettingsFiles& f, AccessState* a,
                                 const nlohmann::json&) { return clear_server_url(f, a); }),
      row("mark_opened",
          [](SettingsFiles& f, AccessState*, const nlohmann::json&) { return mark_opened(f); }),
  };
}

CommandResult run_command(const CommandTable& table, std::string_view name, std::string_view body,
                          std::string_view content_type,
                          std::function<std::optional<std::string>(std::string_view)> header) {
  const Command* command = find_command(table, name);
  if (!command || !command->run)
    return fail(Code::system, "command " + std::string(name) + " not found");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data());
  if (command->body == CommandBody::kBytes) {
    const nlohmann::json none = nlohmann::json::object();
    return command->run(CommandInput{
        .args = none,
        .bytes = std::span(bytes, body.size()),
        .binary = content_type.empty() || content_type.starts_with("application/octet-stream"),
        .header = std::move(header)});
  }
  const nlohmann::json args =
      nlohmann::json::parse(body.empty() ? std::string_view("{}") : body, nullptr,
                            /*allow_exceptions=*/false);
  if (args.is_discarded()) {
    return fail(Code::system,
                "invalid args for command `" + std::string(name) + "`: the body is not JSON");
  }
  return command->run(CommandInput{.args = args,
                                   .bytes = std::span(bytes, body.size()),
                                   .binary = false,
                                   .header = std::move(header)});
}

}  // namespace tevara
