// The settings store's file operations on this operating system.
// Linux: $XDG_CONFIG_HOME (else ~/.config), fsync, rename(2).
// Windows: the roaming application-data known folder, MoveFileExW.
#pragma once

#include "lib/settings.h"

namespace tevara::platform {

class OsSettingsFiles : public SettingsFiles {
 public:
  Result<std::filesystem::path> config_root() override;
  std::optional<std::string> read_file(const std::filesystem::path& path) override;
  Status create_directories(const std::filesystem::path& path) override;
  Status write_file(const std::filesystem::path& path, std::string_view text) override;
  Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to) override;
};

}  // namespace tevara::platform
