#include "lib/settings.h"

#include <cstdint>
#include <set>

#include <nlohmann/json.hpp>

#include "lib/manifest.h"

namespace tevara {
namespace {

using json = nlohmann::json;

// SAX reader for the settings object: checks the top-level member types and
// duplicate keys, skips other members whatever they hold.
class ConfigReader : public nlohmann::json_sax<json> {
 public:
  AppConfig config;
  bool valid = true;

  bool null() override { return scalar(Kind::kNull, {}); }
  bool boolean(bool v) override { return scalar(Kind::kBool, {}, v); }
  bool number_integer(number_integer_t) override { return scalar(Kind::kOther, {}); }
  bool number_unsigned(number_unsigned_t) override { return scalar(Kind::kOther, {}); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::kOther, {}); }
  bool string(string_t& v) override { return scalar(Kind::kString, v); }
  bool binary(binary_t&) override { return scalar(Kind::kOther, {}); }

  bool start_object(std::size_t) override {
    if (depth_ == 0 && seen_root_) return invalid();
    if (depth_ == 1 && !member_ok(Kind::kOther)) return false;
    seen_root_ = true;
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return invalid();
    if (depth_ == 1 && !member_ok(Kind::kOther)) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) {
      if (!keys_.insert(k).second) return invalid();
      key_ = k;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return invalid();
  }

 private:
  enum class Kind { kNull, kBool, kString, kOther };

  bool invalid() {
    valid = false;
    return false;
  }

  bool scalar(Kind kind, const std::string& text, bool flag = false) {
    if (depth_ == 0) return invalid();  // a bare value is not a settings object
    if (depth_ != 1) return true;
    if (!member_ok(kind)) return false;
    if (key_ == "server_url" && kind == Kind::kString) config.server_url = text;
    if (key_ == "opened_once") config.opened_once = flag;
    return true;
  }

  bool member_ok(Kind kind) {
    if (key_ == "server_url" && kind != Kind::kString && kind != Kind::kNull) return invalid();
    if (key_ == "opened_once" && kind != Kind::kBool) return invalid();
    return true;
  }

  int depth_ = 0;
  bool seen_root_ = false;
  std::string key_;
  std::set<std::string> keys_;
};

}  // namespace

AppConfig parse_config(std::string_view text) {
  // The JSON library would skip a byte-order mark; the settings file may not have one.
  if (text.starts_with("\xEF\xBB\xBF")) return {};
  // Nor may it hold a NUL byte, which the library takes for the end of input.
  if (text.find('\0') != std::string_view::npos) return {};
  ConfigReader reader;
  const bool parsed = json::sax_parse(text, &reader, json::input_format_t::json, true);
  if (!parsed || !reader.valid) return {};
  return reader.config;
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

Status save_config(SettingsFiles& files, const std::filesystem::path& path,
                   const AppConfig& config) {
  if (Status made = files.create_directories(path.parent_path()); !made) return made;
  std::filesystem::path temp = path;
  temp.replace_extension("json.tmp");
  if (Status written = files.write_file(temp, serialize_config(config)); !written) return written;
  return files.replace_file(temp, path);
}

}  // namespace tevara
