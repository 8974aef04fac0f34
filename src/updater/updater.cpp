#include "updater/updater.h"

#include <utility>

#include "lib/url/url.h"
#include "updater/installer_package.h"
#include "updater/release_manifest.h"
#include "updater/semver.h"
#include "updater/signature.h"

namespace tevara::updater {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

UpdateConfig config_from_manifest() {
  const AppManifest& m = manifest();
  UpdateConfig config;
  config.endpoints.assign(m.update.endpoints.begin(), m.update.endpoints.end());
  config.pubkey = m.update.pubkey;
  config.install_mode = m.update.install_mode;
  config.installer_args.assign(m.update.installer_args.begin(), m.update.installer_args.end());
  config.require_signed_version = m.update.require_signed_version;
  config.allow_downgrades = m.update.allow_downgrades;
  config.current_version = m.version;
#ifdef _WIN32
  target_windows(config);
#else
  target_linux(config);
#endif
  config.bundle_type = m.bundle_type;
  return config;
}

void target_windows(UpdateConfig& config) {
  config.target = "windows";
  config.bundle_type = "nsis";
  config.platform_keys = kWindowsPlatformKeys;
  config.top_level_pair = true;
}

void target_linux(UpdateConfig& config) {
  config.target = "linux";
  config.bundle_type = "deb";
  config.platform_keys = kLinuxPlatformKeys;
  config.top_level_pair = false;
}

// ---- Pending update slot ---------------------------------------------------

Status PendingUpdateSlot::put(StagedUpdate staged) {
  std::lock_guard lock(mutex_);
  if (unusable_) return fail("slot_unusable");
  try {
    staged_ = std::move(staged);
  } catch (...) {
    unusable_ = true;
    return fail("slot_unusable");
  }
  return {};
}

std::optional<std::string> PendingUpdateSlot::version() const {
  std::lock_guard lock(mutex_);
  if (unusable_ || !staged_) return std::nullopt;
  try {
    return staged_->version;
  } catch (...) {
    unusable_ = true;
    return std::nullopt;
  }
}

Result<std::optional<StagedUpdate>> PendingUpdateSlot::take() {
  std::lock_guard lock(mutex_);
  if (unusable_) return fail("slot_unusable");
  std::optional<StagedUpdate> out = std::move(staged_);
  staged_.reset();
  return out;
}

void PendingUpdateSlot::make_unusable() {
  std::lock_guard lock(mutex_);
  unusable_ = true;
}

// ---- Check and download ------------------------------------------------------

std::string request_url(std::string_view endpoint, const UpdateConfig& config) {
  const std::pair<std::string_view, std::string_view> values[] = {
      {"current_version", config.current_version},
      {"target", config.target},
      {"arch", kArch},
      {"bundle_type", config.bundle_type},
  };
  std::string out(endpoint);
  for (const auto& [name, value] : values) {
    replace_all(out, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  for (const auto& [name, value] : values) {
    replace_all(out, "{{" + std::string(name) + "}}", value);
  }
  return out;
}

Result<std::optional<AvailableUpdate>> check_for_update(platform::HttpClient& client,
                                                        const UpdateConfig& config,
                                                        std::vector<std::string> arguments) {
  const std::optional<Version> current = parse_release_version(config.current_version);
  if (!current) return fail("bad_current_version");

  std::optional<ReleaseManifest> manifest;
  std::optional<Error> last_error;
  for (const std::string& endpoint : config.endpoints) {
    const std::optional<url::Url> url = url::parse(request_url(endpoint, config));
    if (!url) {
      last_error = fail("bad_endpoint");
      continue;
    }
    Result<platform::HttpResponse> response =
        client.get(url->href(), "application/json", config.manifest_limits);
    if (!response) {
      last_error = fail(response.error());
      continue;
    }
    if (response->status < 200 || response->status > 299) continue;
    if (response->status == 204) return std::optional<AvailableUpdate>{};
    Result<ReleaseManifest> read = read_release_manifest(as_text(response->body));
    if (!read) {
      last_error = fail(read.error());
      continue;
    }
    manifest = std::move(*read);
    break;
  }
  if (!manifest) return last_error.value_or(fail("release_not_found"));

  const int order = std::is_gt(compare(manifest->version, *current))   ? 1
                    : std::is_lt(compare(manifest->version, *current)) ? -1
                                                                       : 0;
  const bool update = config.allow_downgrades ? order != 0 : order > 0;
  if (!update) return std::optional<AvailableUpdate>{};

  std::optional<PlatformEntry> entry =
      select_platform_entry(*manifest, config.platform_keys, config.top_level_pair);
  if (!entry) return fail("no_platform_entry");

  AvailableUpdate available;
  available.version = manifest->version.to_string();
  available.current_version = config.current_version;
  available.download_url = std::move(entry->url);
  available.signature = std::move(entry->signature);
  available.notes = std::move(manifest->notes);
  available.date = std::move(manifest->pub_date);
  available.config = config;
  available.arguments = std::move(arguments);
  return std::optional<AvailableUpdate>(std::move(available));
}

Result<std::vector<std::uint8_t>> download_update(platform::HttpClient& client,
                                                  const AvailableUpdate& update) {
  Result<platform::HttpResponse> response =
      client.get(update.download_url, "application/octet-stream", update.config.download_limits);
  if (!response) return fail(response.error());
  if (response->status < 200 || response->status > 299) {
    return fail("Download request failed with status: " + std::to_string(response->status));
  }
  Status verified = verify_update_signature(response->body, update.signature, update.config.pubkey,
                                            update.config.require_signed_version, update.version);
  if (!verified) return fail(verified.error());
  return std::move(response->body);
}

// ---- Install -------------------------------------------------------------------

Status run_installer(platform::InstallerLauncher& launcher, const AvailableUpdate& update,
                     std::span<const std::uint8_t> bytes,
                     const std::function<void()>& exit_process) {
  const UpdateConfig& config = update.config;
  const InstallerKind kind = installer_kind(bytes);
  // Each system starts only its own kind of installer: a Linux shell never
  // writes or starts a Windows setup, a Windows shell never a Debian package.
  const bool for_linux = kind == InstallerKind::kDebianPackage;
  if (kind == InstallerKind::kUnknown) return fail("unknown_installer_kind");
  if (for_linux != (config.target == "linux")) return fail("installer_for_another_system");

  Installer installer{kind, {bytes.begin(), bytes.end()}};
  if (kind == InstallerKind::kZip) {
    Result<Installer> unpacked = installer_from_zip(bytes);
    if (!unpacked) return fail(unpacked.error());
    installer = std::move(*unpacked);
  }

  Result<std::filesystem::path> folder = launcher.create_temp_folder();
  if (!folder) return fail(folder.error());
  const char* name = installer.kind == InstallerKind::kSetupProgram       ? "tevara-setup.exe"
                     : installer.kind == InstallerKind::kWindowsInstaller ? "tevara-setup.msi"
                                                                          : "tevara-desktop.deb";
  const std::filesystem::path file = *folder / name;
  if (Status written = launcher.write_file(file, installer.bytes); !written) return written;

  platform::InstallerCommand command;
  switch (installer.kind) {
    case InstallerKind::kSetupProgram:
      command.program = file;
      command.parameters =
          setup_parameters(config.install_mode, update.arguments, config.installer_args);
      break;
    case InstallerKind::kWindowsInstaller:
      command.program = launcher.msiexec();
      command.parameters =
          msi_parameters(file, config.install_mode, update.arguments, config.installer_args);
      break;
    default: {
      std::optional<platform::InstallerCommand> package = launcher.package_command(file);
      if (!package) return fail("no_package_tool");
      command = std::move(*package);
      // As "/R" for a setup: the shell comes back unless the user is asked everything.
      if (config.install_mode != InstallMode::kBasicUi) {
        std::vector<std::string> restart{launcher.own_executable().string()};
        restart.insert(restart.end(), update.arguments.begin(), update.arguments.end());
        command.restart = std::move(restart);
      }
      break;
    }
  }
  if (Status started = launcher.start(command); !started) return started;
  exit_process();
  return {};
}

// ---- Updater -------------------------------------------------------------------

Updater::Updater(UpdateConfig config, std::unique_ptr<platform::HttpClient> client,
                 std::unique_ptr<platform::InstallerLauncher> launcher,
                 std::vector<std::string> arguments, std::function<void()> exit_process)
    : config_(std::move(config)),
      client_(std::move(client)),
      launcher_(std::move(launcher)),
      arguments_(std::move(arguments)),
      exit_process_(std::move(exit_process)) {}

Updater::~Updater() {
  if (worker_.joinable()) {
    client_->cancel();
    worker_.join();
  }
}

void Updater::stage_update() {
  try {
    Result<std::optional<AvailableUpdate>> checked =
        check_for_update(*client_, config_, arguments_);
    if (!checked || !checked->has_value()) return;
    AvailableUpdate& update = **checked;
    Result<std::vector<std::uint8_t>> bytes = download_update(*client_, update);
    if (!bytes) return;
    std::string version = update.version;
    // An unusable slot drops the download.
    (void)slot_.put(StagedUpdate{std::move(update), std::move(version), std::move(*bytes)});
  } catch (...) {
    // Background work reports nothing.
  }
}

void Updater::start_staging() {
  std::call_once(started_, [this] { worker_ = std::thread([this] { stage_update(); }); });
}

void Updater::wait_for_staging() {
  if (worker_.joinable()) worker_.join();
}

std::optional<std::string> Updater::staged_update_version() {
  return slot_.version();
}

Status Updater::install_staged_update() {
  Result<std::optional<StagedUpdate>> taken = slot_.take();
  if (!taken) return fail("update_failed");
  if (!taken->has_value()) return fail("no_update");
  const StagedUpdate staged = std::move(**taken);
  const AvailableUpdate& update = staged.update;
  // The same bytes are checked again before anything is written.
  if (!verify_update_signature(staged.installer, update.signature, update.config.pubkey,
                               update.config.require_signed_version, update.version)) {
    return fail("update_failed");
  }
  if (!run_installer(*launcher_, update, staged.installer, exit_process_)) {
    return fail("update_failed");
  }
  return {};
}

std::unique_ptr<Updater> make_updater() {
  return std::make_unique<Updater>(
      config_from_manifest(), platform::make_http_client(std::string(kUserAgent)),
      platform::make_installer_launcher(), platform::own_arguments(), [] { platform::exit_now(); });
}

}  // namespace tevara::updater
