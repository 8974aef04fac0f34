// The shell's self-update: one background pass per start that fetches the
// release manifest, downloads and verifies a newer installer and keeps it in
// memory in the pending update slot; and the two operations the bridge calls,
// `staged_update_version` and `install_staged_update`. The download is kept in
// the download folder while it arrives, so that a download cut short resumes
// at the next start; it is verified only once whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/build_config.h"
#include "lib/manifest.h"
#include "lib/result.h"
#include "platform/http_client.h"
#include "platform/installer.h"
#include "updater/installer_package.h"
#include "updater/update_routes.h"

namespace tevara::updater {

// The "user-agent" of both update requests: the update component and its version.
inline constexpr std::string_view kUserAgent = "tevara-desktop-update/" TEVARA_VERSION;

// The largest release manifest read; a longer body is no manifest.
inline constexpr std::uint64_t kMaxManifestBytes = 1ull << 20;

// Time and size limits of the two requests (the installer's size cap is
// kMaxInstallerBytes of installer_limit.h). The manifest: 30 s to connect,
// at least 1 byte/s over any 30 s, 120 s in all. The installer: 30 s to
// connect, then at least 1 KiB/s on average over any 60 s and no cap on the
// whole time, since what arrived is kept and the next start continues it.
inline constexpr platform::HttpLimits kManifestLimits{kMaxManifestBytes, std::chrono::seconds(30),
                                                      std::chrono::seconds(30), 1,
                                                      std::chrono::seconds(120)};
inline constexpr platform::HttpLimits kDownloadLimits{kMaxInstallerBytes, std::chrono::seconds(30),
                                                      std::chrono::seconds(60), 1024,
                                                      std::chrono::seconds(0)};

inline constexpr std::string_view kArch = "x86_64";

// The update settings of one run and the running version.
struct UpdateConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
  InstallMode install_mode = InstallMode::kPassive;
  std::vector<std::string> installer_args;
  bool require_signed_version = false;
  bool allow_downgrades = false;
  std::string current_version;
  // What this system installs: the "{{target}}" and "{{bundle_type}}" values,
  // the platform keys tried in order, and whether a manifest without
  // "platforms" (whose top-level pair names a Windows setup) counts.
  std::string target = "windows";
  std::string bundle_type = "nsis";
  platform::HttpLimits manifest_limits = kManifestLimits;
  platform::HttpLimits download_limits = kDownloadLimits;
  std::vector<std::string> platform_keys;
  bool top_level_pair = true;
  // Where the download is kept while it arrives; none: it is held in memory
  // only and starts anew at every start.
  std::optional<std::filesystem::path> download_folder;
};

// The build's settings from the application manifest, for this system's
// bundle type (TEVARA_BUNDLE_TYPE).
UpdateConfig config_from_manifest();

// `config` made to look for the releases of `bundle_type`: "nsis" the Windows
// releases ("windows", the two Windows keys, the top-level pair), "deb" the
// Debian package ("linux", "linux-x86_64-deb" only).
void target_bundle(UpdateConfig& config, std::string_view bundle_type);

struct AvailableUpdate {
  std::string version;  // canonical, without a leading "v"
  std::string current_version;
  std::string download_url;
  std::string signature;  // base64 of a minisign signature file
  std::optional<std::string> notes;
  std::optional<std::string> date;
  UpdateConfig config;
  std::vector<std::string> arguments;  // the shell's own, for the restart
};

struct StagedUpdate {
  AvailableUpdate update;
  std::string version;
  std::vector<std::uint8_t> installer;  // verified once
};

// One lock around nothing or one staged update. A holder that fails while
// holding the lock (out of memory copying the version) leaves it unusable for
// the rest of the run.
class PendingUpdateSlot {
 public:
  // Replaces the content; fails when the lock is unusable.
  Status put(StagedUpdate staged);
  // A copy of the staged version; none when empty or unusable.
  std::optional<std::string> version() const;
  // Takes the content out; fails when the lock is unusable.
  Result<std::optional<StagedUpdate>> take();

 private:
  mutable std::mutex mutex_;
  std::optional<StagedUpdate> staged_;
  mutable bool unusable_ = false;
};

// The endpoint text with its placeholders ({{current_version}}, {{target}},
// {{arch}}, {{bundle_type}}, percent-encoded forms first) replaced.
std::string request_url(std::string_view endpoint, const UpdateConfig& config);

// The release manifest's update, none when there is no newer version, or an error.
Result<std::optional<AvailableUpdate>> check_for_update(platform::HttpClient& client,
                                                        const UpdateConfig& config,
                                                        std::vector<std::string> arguments);

// The installer bytes, verified against the update's signature. With a
// download folder the bytes arrive in a file there, named after the release,
// which continues what an earlier start kept; it is removed once read whole,
// and a file that does not verify is dropped (a resumed one is then fetched
// once more from the start).
Result<std::vector<std::uint8_t>> download_update(platform::HttpClient& client,
                                                  const AvailableUpdate& update);

// Writes the installer into a new temporary folder and starts it, then calls
// `exit_process`. Returns only when something failed (or `exit_process` returned).
Status run_installer(platform::InstallerLauncher& launcher, const AvailableUpdate& update,
                     std::span<const std::uint8_t> bytes,
                     const std::function<void()>& exit_process);

class Updater final : public StagedUpdates {
 public:
  // `slot` is the pending update slot that the shell's setup made.
  Updater(UpdateConfig config, std::unique_ptr<platform::HttpClient> client,
          std::unique_ptr<platform::InstallerLauncher> launcher, std::vector<std::string> arguments,
          std::function<void()> exit_process, std::shared_ptr<PendingUpdateSlot> slot);
  // Stops a running background pass and waits for it.
  ~Updater() override;
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // One pass: check, download, verify, stage. Silent on every failure.
  void stage_update();
  // `stage_update` on a worker thread; only the first call starts it. Fails
  // when the thread cannot be started (nothing is staged this run).
  Status start_staging();

  // The version waiting in the slot, if any.
  std::optional<std::string> staged_update_version() override;
  // Verifies the staged installer again and starts it; does not return on
  // success. Failures: no_update, update_failed.
  Status install_staged_update() override;

 private:
  UpdateConfig config_;
  std::unique_ptr<platform::HttpClient> client_;
  std::unique_ptr<platform::InstallerLauncher> launcher_;
  std::vector<std::string> arguments_;
  std::function<void()> exit_process_;
  std::shared_ptr<PendingUpdateSlot> slot_;
  std::atomic<bool> started_ = false;
  std::thread worker_;
};

// The shell's updater: the manifest's settings, the platform's HTTP client and
// installer launcher, the process's own arguments, and a real exit.
// `before_exit` runs just before the shell ends for the installer.
std::unique_ptr<Updater> make_updater(std::function<void()> before_exit = {});

}  // namespace tevara::updater
