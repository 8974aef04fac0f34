#include "lib/settings.h"

#include "lib/manifest.h"
#include "lib/server_address.h"
#include "lib/strict_json.h"

namespace tevara {
namespace {

using json = nlohmann::json;

}  // namespace

std::optional<AppConfig> read_config_text(std::string_view text) {
  const std::optional<json> root = parse_strict_json(text);
  if (!root || !root->is_object()) return std::nullopt;
  AppConfig config;
  // Other members are kept out of the way, whatever they hold.
  if (const auto url = root->find("server_url"); url != root->end()) {
    if (url->is_string()) {
      config.server_url = url->get<std::string>();
    } else if (!url->is_null()) {
      return std::nullopt;
    }
  }
  if (const auto opened = root->find("opened_once"); opened != root->end()) {
    if (!opened->is_boolean()) return std::nullopt;
    config.opened_once = opened->get<bool>();
  }
  return config;
}

AppConfig parse_config(std::string_view text) {
  return read_config_text(text).value_or(AppConfig{});
}

Result<std::optional<std::string>> parse_machine_preset(std::string_view text) {
  const std::optional<json> root = parse_strict_json(text);
  if (!root || !root->is_object()) return fail(Code::unreadable);
  const auto url = root->find("server_url");
  if (url == root->end() || url->is_null()) return std::optional<std::string>();
  if (!url->is_string()) return fail(Code::unreadable);
  Result<std::string> address = normalize_server_url(url->get_ref<const std::string&>());
  if (!address) return address.error();
  return std::optional<std::string>(std::move(address).value());
}

std::string serialize_config(const AppConfig& config) {
  std::string out = "{\n  \"server_url\": ";
  out += config.server_url
             ? json(*config.server_url).dump(-1, ' ', false, json::error_handler_t::replace)
             : "null";
  out += ",\n  \"opened_once\": ";
  out += config.opened_once ? "true" : "false";
  out += "\n}";
  return out;
}

Result<std::filesystem::path> config_path(SettingsFiles& files) {
  Result<std::filesystem::path> root = files.config_root();
  if (!root) return root;
  return *root / std::string(manifest().identifier) / "config.json";
}

AppConfig load_config(SettingsFiles& files, const std::filesystem::path& path) {
  std::optional<std::string> text = files.read_file(path);
  if (!text) return {};
  return parse_config(*text);
}

SettingsRead read_settings(SettingsFiles& files, const std::filesystem::path& path) {
  SettingsRead read;
  read.user_file = path;
  if (std::optional<std::string> text = files.read_file(path)) {
    std::optional<AppConfig> config = read_config_text(*text);
    read.user_unreadable = !config;
    if (config) read.config = std::move(*config);
  }
  const std::filesystem::path relative =
      std::filesystem::path(std::string(manifest().identifier)) / "config.json";
  for (const std::filesystem::path& root : files.machine_config_roots()) {
    const std::filesystem::path file = root / relative;
    std::optional<std::string> text = files.read_file(file);
    if (!text) continue;
    read.machine_file = file;
    Result<std::optional<std::string>> preset = parse_machine_preset(*text);
    if (preset) {
      read.machine_server_url = std::move(preset).value();
    } else {
      read.machine_unreadable = true;
      read.machine_fault = preset.error().text();
    }
    break;
  }
  return read;
}

std::optional<std::string> fallback_server_url(const SettingsRead& read) {
  if (read.machine_server_url) return read.machine_server_url;
  return default_server_url();
}

std::optional<std::string> effective_server_url(const SettingsRead& read) {
  if (read.config.server_url) return read.config.server_url;
  return fallback_server_url(read);
}

bool settings_unreadable(const SettingsRead& read) {
  return read.user_unreadable || (read.machine_unreadable && !read.config.server_url);
}

std::optional<std::filesystem::path> unreadable_settings_file(const SettingsRead& read) {
  if (read.user_unreadable) return read.user_file;
  if (read.machine_unreadable && !read.config.server_url) return read.machine_file;
  return std::nullopt;
}

std::filesystem::path unreadable_copy_path(const std::filesystem::path& path) {
  std::filesystem::path copy = path;
  copy += ".unreadable";
  return copy;
}

Result<std::optional<std::string>> SettingsFiles::read_regular_file(
    const std::filesystem::path& path, std::size_t limit) {
  std::optional<std::string> text = read_file(path);
  if (text && text->size() > limit)
    return fail(Code::unreadable, "larger than " + std::to_string(limit) + " bytes");
  return text;
}

Status write_file_atomically(SettingsFiles& files, const std::filesystem::path& path,
                             std::string_view text) {
  if (Status made = files.create_directories(path.parent_path()); !made) return made;
  std::filesystem::path temp = path;
  temp += ".tmp";
  if (Status written = files.write_file(temp, text); !written) return written;
  return files.replace_file(temp, path);
}

Status save_config(SettingsFiles& files, const std::filesystem::path& path,
                   const AppConfig& config) {
  return write_file_atomically(files, path, serialize_config(config));
}

}  // namespace tevara
