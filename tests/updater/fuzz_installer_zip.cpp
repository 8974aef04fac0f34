// The installer search in a ZIP release, through the install step: whatever
// the archive holds (names with "..", absolute paths, lying sizes, bombs),
// the only file written is the fixed installer name inside the new folder,
// and its bytes begin like the kind it is started as.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>

#include "fuzz_check.h"
#include "updater/installer_package.h"
#include "updater/updater.h"

namespace {

namespace fs = std::filesystem;
using namespace tevara;

const fs::path kFolder = "/nonexistent/tevara-update-1";

// Writes nothing: records what the install step asks for.
class RecordingLauncher : public platform::InstallerLauncher {
 public:
  int writes = 0;
  fs::path written;
  updater::InstallerKind kind = updater::InstallerKind::kUnknown;

  Result<fs::path> create_temp_folder() override { return kFolder; }
  Status write_file(const fs::path& path, std::span<const std::uint8_t> bytes) override {
    ++writes;
    written = path;
    kind = updater::installer_kind(bytes);
    return {};
  }
  Status start(const platform::InstallerCommand& command) override {
    check(writes == 1, "started without exactly one written file");
    check(command.program == written || command.program == msiexec(), "started something else");
    return {};
  }
  fs::path msiexec() override { return "/nonexistent/msiexec.exe"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> archive(data, size);
  if (updater::installer_kind(archive) != updater::InstallerKind::kZip) return 0;
  RecordingLauncher launcher;
  updater::AvailableUpdate update;
  bool exited = false;
  const Status done = updater::run_installer(launcher, update, archive, [&] { exited = true; });
  check(done.ok() == exited, "exit without success or success without exit");
  if (launcher.writes == 0) return 0;
  check(launcher.writes == 1, "more than one file written");
  check(launcher.written.parent_path() == kFolder, "a path outside the update folder");
  const fs::path name = launcher.written.filename();
  check(name == "tevara-setup.exe" || name == "tevara-setup.msi", "an archive name was used");
  check((name == "tevara-setup.exe") == (launcher.kind == updater::InstallerKind::kSetupProgram),
        "a setup name for other bytes");
  check(
      (name == "tevara-setup.msi") == (launcher.kind == updater::InstallerKind::kWindowsInstaller),
      "a package name for other bytes");
  return 0;
}
