// The settings store: config.json in the per-user configuration folder.
// Read afresh by every operation, written whole through config.json.tmp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace tevara {

struct AppConfig {
  std::optional<std::string> server_url;
  bool opened_once = false;
  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

// Strict reading: anything but one well-formed object with the right member
// types (no byte-order mark, no duplicate key, no trailing text, valid UTF-8)
// gives the defaults.
AppConfig parse_config(std::string_view text);

// The two-space indented form, keys in order, no final line break.
std::string serialize_config(const AppConfig& config);

// The operating-system side of the store.
class SettingsFiles {
 public:
  virtual ~SettingsFiles() = default;
  // The user's roaming configuration folder (not yet joined with the identifier).
  virtual Result<std::filesystem::path> config_root() = 0;
  // The whole file, or nullopt when it is missing or unreadable.
  virtual std::optional<std::string> read_file(const std::filesystem::path& path) = 0;
  virtual Status create_directories(const std::filesystem::path& path) = 0;
  // Create or truncate, write everything, flush to the disk.
  virtual Status write_file(const std::filesystem::path& path, std::string_view text) = 0;
  // Atomically move `from` over `to`, replacing it.
  virtual Status replace_file(const std::filesystem::path& from,
                              const std::filesystem::path& to) = 0;
};

// Writes the whole file through "<path>.tmp" beside it, flushed, which is
// then moved over `path`: a reader finds the old text or the new, never a
// part. Creates the folder first.
Status write_file_atomically(SettingsFiles& files, const std::filesystem::path& path,
                             std::string_view text);

Result<std::filesystem::path> config_path(SettingsFiles& files);
AppConfig load_config(SettingsFiles& files, const std::filesystem::path& path);
Status save_config(SettingsFiles& files, const std::filesystem::path& path,
                   const AppConfig& config);

}  // namespace tevara
