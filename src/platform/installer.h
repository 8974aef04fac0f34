// Starting an update installer.
// Linux: a new folder by mkdtemp; only a Debian package is installed, through
// pkexec and the package's own install helper, never through a shell.
// Windows: a new folder under GetTempPath2W/GetTempPathW, ShellExecuteW "open".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace tevara::platform {

struct InstallerCommand {
  std::filesystem::path program;
  // Parameters in order, each already quoted for a Windows command line; the
  // Windows launcher joins them with single spaces, the Linux one passes them
  // as the program's arguments.
  std::vector<std::string> parameters;
  // Linux: started as the user once the command has ended with status 0 (the
  // shell again, with its own arguments). A Windows setup restarts the shell
  // itself ("/R").
  std::optional<std::vector<std::string>> restart;
  // The parameters joined by single spaces, as ShellExecuteW receives them.
  std::string joined() const {
    std::string out;
    for (const std::string& p : parameters) {
      if (!out.empty()) out += ' ';
      out += p;
    }
    return out;
  }
};

class InstallerLauncher {
 public:
  virtual ~InstallerLauncher() = default;
  // A new, uniquely named folder under the user's temporary folder.
  virtual Result<std::filesystem::path> create_temp_folder() = 0;
  // Writes a new file (never replacing one) that the system may run.
  virtual Status write_file(const std::filesystem::path& path,
                            std::span<const std::uint8_t> bytes) = 0;
  // Starts the command without waiting for it; fails when it cannot be started.
  virtual Status start(const InstallerCommand& command) = 0;
  // The Windows Installer program: "%SYSTEMROOT%\System32\msiexec.exe", or
  // "msiexec.exe" when SYSTEMROOT is not set.
  virtual std::filesystem::path msiexec() = 0;
  // The command that installs the Debian package at `package`, whose minisign
  // signature file is at `signature`, through the system's package tool after
  // an administrator's approval; the privileged side checks its own copy of
  // both against the release key before anything is installed. None where
  // there is no such tool (Windows).
  virtual std::optional<InstallerCommand> package_command(const std::filesystem::path& package,
                                                          const std::filesystem::path& signature) {
    (void)package;
    (void)signature;
    return std::nullopt;
  }
  // The running executable's path, for the restart after a package install.
  virtual std::filesystem::path own_executable() { return {}; }
};

std::unique_ptr<InstallerLauncher> make_installer_launcher();

// The folder where the update download is kept between starts, not created:
// Linux: $XDG_CACHE_HOME (else ~/.cache)/tevara-desktop/update; Windows: the
// local application-data known folder, then app.tevara.desktop\update. None
// when it cannot be determined.
std::optional<std::filesystem::path> update_download_folder();

// The process's own command-line arguments after the program path.
std::vector<std::string> own_arguments();

// Ends the process at once with status 0: no destructors, no shutdown work.
[[noreturn]] void exit_now();

}  // namespace tevara::platform
