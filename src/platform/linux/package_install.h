// How the Linux shell installs an update: the Debian package goes to apt-get,
// run as root through pkexec, which asks the user for approval with the
// desktop's polkit agent. apt-get (rather than dpkg -i) brings in new
// dependencies; "--no-remove" makes it stop rather than remove any package.
// When the install ends well, a watcher process left behind by the shell
// starts the shell again, as the user, with its own arguments.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/installer.h"

namespace tevara::platform {

inline constexpr const char* kApprovalProgram = "/usr/bin/pkexec";
inline constexpr const char* kPackageTool = "/usr/bin/apt-get";

// The launcher with another approval program (tests: a recorder standing in for
// pkexec and the polkit agent) and another executable to restart.
std::unique_ptr<InstallerLauncher> make_linux_installer_launcher(
    std::filesystem::path approval_program, std::filesystem::path own_executable);

}  // namespace tevara::platform
