// How the Linux shell installs an update: pkexec, which asks for an
// administrator's approval with the desktop's polkit agent, runs the package's
// install helper as root with the staged package's path and the path of its
// minisign signature file. The helper copies both into a folder only root can
// read, verifies the copy with the release key built into it and checks the
// package's name, architecture and version, then hands it to apt-get (rather
// than dpkg -i, to bring in new dependencies) with "--no-remove", which makes
// it stop rather than remove any package.
// When the install ends well, a watcher process left behind by the shell
// starts the shell again, as the user, with its own arguments.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/installer.h"

namespace tevara::platform {

inline constexpr const char* kApprovalProgram = "/usr/bin/pkexec";
inline constexpr const char* kInstallHelper = "/usr/lib/tevara-desktop/install-update";

// The launcher with another approval program (tests: a stand-in for pkexec and
// the polkit agent), another install helper and another executable to restart.
std::unique_ptr<InstallerLauncher> make_linux_installer_launcher(
    std::filesystem::path approval_program, std::filesystem::path install_helper,
    std::filesystem::path own_executable);

}  // namespace tevara::platform
