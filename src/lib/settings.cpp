#include "lib/settings.h"

#include "lib/manifest.h"
#include "lib/strict_json.h"

namespace tevara {
namespace {

using json = nlohmann::json;

}  // namespace

AppConfig parse_config(std::string_view text) {
  const std::optional<json> root = parse_strict_json(text);
  if (!root || !root->is_object()) return {};
  AppConfig config;
  // Other members are kept out of the way, whatever they hold.
  if (const auto url = root->find("server_url"); url != root->end()) {
    if (url->is_string()) {
      config.server_url = url->get<std::string>();
    } else if (!url->is_null()) {
      return {};
    }
  }
  if (const auto opened = root->find("opened_once"); opened != root->end()) {
    if (!opened->is_boolean()) return {};
    config.opened_once = opened->get<bool>();
  }
  return config;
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
