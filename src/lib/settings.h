// The settings store: config.json in the per-user configuration folder.
// Read afresh by every operation, written whole through config.json.tmp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// The same reading, with nullopt where parse_config gives the defaults for a
// fault.
std::optional<AppConfig> read_config_text(std::string_view text);

// The two-space indented form, keys in order, no final line break.
std::string serialize_config(const AppConfig& config);

// A machine-wide preset, written by the machine's administrator: one object
// whose "server_url" is the server for every user of the machine who has not
// chosen one, typed as a user would type it (normalised here, so
// "pos.shop.example" will do). Other members, "opened_once" among them, are
// skipped. Null or absent: no preset. Anything else is an error (the address's
// own code, or "unreadable").
Result<std::optional<std::string>> parse_machine_preset(std::string_view text);

// The operating-system side of the store.
class SettingsFiles {
 public:
  virtual ~SettingsFiles() = default;
  // The user's roaming configuration folder (not yet joined with the identifier).
  virtual Result<std::filesystem::path> config_root() = 0;
  // The whole file, or nullopt when it is missing or unreadable.
  virtual std::optional<std::string> read_file(const std::filesystem::path& path) = 0;
  // A file the shell writes itself, read whole and never waited on: nothing
  // when it is missing; Code::unreadable, with the reason as the detail, when
  // something else is in its place (a folder, a FIFO, a device or a link to
  // one), when it is larger than `limit` bytes (nothing is read then) or
  // when it cannot be opened or read. This default reads through read_file
  // and checks only the size.
  virtual Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path,
                                                               std::size_t limit);
  // The machine-wide configuration folders in the order they are searched
  // (not yet joined with the identifier): on Linux $XDG_CONFIG_DIRS, else
  // /etc/xdg; on Windows the ProgramData known folder. None: no preset.
  virtual std::vector<std::filesystem::path> machine_config_roots() { return {}; }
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

// Everything the start needs to know about the settings in force.
struct SettingsRead {
  // The user's own record; the defaults when the file is missing or unreadable.
  AppConfig config;
  // The user's file was read but is not settings (a trailing comma, a wrong
  // type, bytes that are not UTF-8): it is left as it is for someone to mend.
  // A file that cannot be opened or read counts as missing.
  bool user_unreadable = false;
  // The machine's preset server, normalised, from the first machine folder
  // that holds a readable config.json; none without one.
  std::optional<std::string> machine_server_url;
  // That first machine file is no preset.
  bool machine_unreadable = false;
  // The user's file, and that first machine file (none when no machine
  // folder holds a readable one).
  std::filesystem::path user_file;
  std::optional<std::filesystem::path> machine_file;
  // Why the machine's file is no preset: "unreadable", or the address's
  // own code ("not_secure", "invalid", ...).
  std::string machine_fault;
};

// Reads the user's file at `path` and the machine's preset.
SettingsRead read_settings(SettingsFiles& files, const std::filesystem::path& path);

// The server used when the user has chosen none: the machine's preset, else
// the built-in default server.
std::optional<std::string> fallback_server_url(const SettingsRead& read);

// The user's saved address exactly as stored, else the fallback.
std::optional<std::string> effective_server_url(const SettingsRead& read);

// Whether settings that would decide the server could not be read: the
// user's file, or the machine's when the user's names no server.
bool settings_unreadable(const SettingsRead& read);

// The file that settings_unreadable speaks of: the user's when it could not
// be read, else the machine's; none when both could be.
std::optional<std::filesystem::path> unreadable_settings_file(const SettingsRead& read);

// The name a damaged user file's bytes are kept under when a save replaces
// it: "config.json.unreadable" beside it.
std::filesystem::path unreadable_copy_path(const std::filesystem::path& path);
Status save_config(SettingsFiles& files, const std::filesystem::path& path,
                   const AppConfig& config);

}  // namespace tevara
