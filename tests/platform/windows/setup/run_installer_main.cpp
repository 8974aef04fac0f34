// Runs the updater's install step on an installer file under Wine, as the shell
// does after the second signature check: kind from the first bytes, a ZIP
// unpacked, the file written into a new temporary folder and started with
// ShellExecuteW, then the process ends with status 0.
//   tevara_run_installer.exe [--systemroot DIR] INSTALLER [SHELL ARGUMENTS...]
// --systemroot sets SYSTEMROOT first, so that "msiexec.exe" is looked up there.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/installer.h"
#include "updater/updater.h"

int main() {
  std::vector<std::string> args = tevara::platform::own_arguments();
  std::size_t at = 0;
  if (args.size() >= 2 && args[0] == "--systemroot") {
    SetEnvironmentVariableA("SYSTEMROOT", args[1].c_str());
    at = 2;
  }
  if (args.size() <= at) {
    std::fprintf(stderr, "usage: tevara_run_installer [--systemroot DIR] INSTALLER [ARGS...]\n");
    return 2;
  }
  std::ifstream in(args[at], std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  tevara::updater::AvailableUpdate update;
  update.config = tevara::updater::config_from_manifest();
  update.version = "0.4.0";
  update.arguments.assign(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
  auto launcher = tevara::platform::make_installer_launcher();
  const tevara::Status status = tevara::updater::run_installer(
      *launcher, update, bytes, [] { tevara::platform::exit_now(); });
  std::fprintf(stderr, "run_installer: %s\n",
               status.ok() ? "returned" : status.error().text().c_str());
  return 1;
}
