// What an update installer is, how it is unpacked and how it is started.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "lib/manifest.h"
#include "lib/result.h"
#include "platform/installer.h"
#include "updater/installer_limit.h"

namespace tevara::updater {

enum class InstallerKind { kUnknown, kSetupProgram, kWindowsInstaller, kZip, kDebianPackage };

// Told from the first bytes: "MZ"; D0 CF 11 E0 A1 B1 1A E1; "PK" 03 04 / 05 06 /
// 07 08 or "PK00PK" 03 04; a Debian package: the ar archive whose first member
// is "debian-binary" ("!<arch>\ndebian-binary").
InstallerKind installer_kind(std::span<const std::uint8_t> bytes);

struct Installer {
  InstallerKind kind;  // kSetupProgram or kWindowsInstaller
  std::vector<std::uint8_t> bytes;
};

// The installer inside a ZIP archive: the first entry whose name ends in
// ".exe" or ".msi" (any case) and whose bytes begin like that kind of file.
// Nothing of the archive's names is used beyond that test.
Result<Installer> installer_from_zip(std::span<const std::uint8_t> archive);

// Quotes one argument for a Windows command line when it is empty or holds a
// space, a tab or a double quote, so that CommandLineToArgvW gives it back unchanged.
std::string quote_argument(const std::string& argument);

// The parameters of a setup program: the mode switch, "/UPDATE", then "/R"
// (not for basicUi) and "/ARGS" with the shell's own arguments, then the
// installer arguments.
std::vector<std::string> setup_parameters(InstallMode mode,
                                          const std::vector<std::string>& own_arguments,
                                          const std::vector<std::string>& installer_args);

// The parameters of msiexec for a Windows Installer package at `package`.
std::vector<std::string> msi_parameters(const std::filesystem::path& package, InstallMode mode,
                                        const std::vector<std::string>& own_arguments,
                                        const std::vector<std::string>& installer_args);

}  // namespace tevara::updater
