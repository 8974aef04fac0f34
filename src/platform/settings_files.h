// The settings store's file operations on this operating system.
// Linux: $XDG_CONFIG_HOME (else ~/.config), fsync, rename(2); the machine's
// presets in $XDG_CONFIG_DIRS (else /etc/xdg).
// Windows: the roaming application-data known folder, MoveFileExW; the
// machine's preset in the ProgramData known folder.
#pragma once

#include "lib/settings.h"

namespace tevara::platform {

class OsSettingsFiles : public SettingsFiles {
 public:
  Result<std::filesystem::path> config_root() override;
  std::optional<std::string> read_file(const std::filesystem::path& path) override;
  Result<std::optional<std::string>> read_regular_file(const std::filesystem::path& path,
                                                       std::size_t limit) override;
  std::vector<std::filesystem::path> machine_config_roots() override;
  Status create_directories(const std::filesystem::path& path) override;
  Status write_file(const std::filesystem::path& path, std::string_view text) override;
  Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) override;
};

}  // namespace tevara::platform
