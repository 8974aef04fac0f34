#include "updater/updater.h"

#include <sodium.h>

#include <fstream>
#include <system_error>
#include <utility>

#include "lib/event_log.h"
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

std::string hex(const unsigned char* bytes, std::size_t size) {
  std::string out(2 * size + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, size);
  out.pop_back();
  return out;
}

// The kept download's name: the release's version and a digest of its URL and
// signature, so that another release never continues this one's bytes.
std::string download_file_name(const AvailableUpdate& update) {
  const std::string id = update.download_url + '\n' + update.signature;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(id.data()), id.size());
  std::string version;
  for (const char c : update.version) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       c == '.' || c == '-';
    version += plain ? c : '_';
  }
  return "tevara-" + version.substr(0, 64) + "-" + hex(digest, 8) + ".part";
}

Result<std::vector<std::uint8_t>> read_whole(const std::filesystem::path& file,
                                             std::uint64_t max_bytes) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return fail(Code::system, "download file: " + ec.message());
  if (size > max_bytes) return fail(Code::system, "download file too large");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::ifstream in(file, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    return fail(Code::system, "download file cannot be read");
  }
  return bytes;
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
  target_bundle(config, TEVARA_BUNDLE_TYPE);
  config.download_folder = platform::update_download_folder();
  return config;
}

void target_bundle(UpdateConfig& config, std::string_view bundle_type) {
  const bool deb = bundle_type == "deb";
  config.bundle_type = bundle_type;
  config.target = deb ? "linux" : "windows";
  config.platform_keys = deb ? kLinuxPlatformKeys : kWindowsPlatformKeys;
  config.top_level_pair = !deb;
}

// ---- Pending update slot ---------------------------------------------------

Status PendingUpdateSlot::put(StagedUpdate staged) {
  std::lock_guard lock(mutex_);
  if (unusable_) return fail(Code::slot_unusable);
  staged_ = std::move(staged);  // moves only: nothing here can fail
  return {};
}

std::optional<std::string> PendingUpdateSlot::version() const {
  std::lock_guard lock(mutex_);
  if (unusable_ || !staged_) return std::nullopt;
  try {
    return staged_->version;
  } catch (const std::bad_alloc&) {
    // The one failure a holder can meet: out of memory copying the text.
    unusable_ = true;
    return std::nullopt;
  }
}

Result<std::optional<StagedUpdate>> PendingUpdateSlot::take() {
  std::lock_guard lock(mutex_);
  if (unusable_) return fail(Code::slot_unusable);
  std::optional<StagedUpdate> out = std::move(staged_);
  staged_.reset();
  return out;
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
  if (!current) return fail(Code::bad_current_version);

  std::optional<ReleaseManifest> manifest;
  std::optional<Error> last_error;
  for (const std::string& endpoint : config.endpoints) {
    const std::optional<url::Url> url = url::parse(request_url(endpoint, config));
    if (!url) {
      last_error = fail(Code::bad_endpoint);
      continue;
    }
    Result<platform::HttpResponse> response =
        client.get(url->href(), "application/json", config.manifest_limits);
    if (!response) {
      last_error = response.error();
      continue;
    }
    if (response->status < 200 || response->status > 299) continue;
    if (response->status == 204) return std::optional<AvailableUpdate>{};
    Result<ReleaseManifest> read = read_release_manifest(as_text(response->body));
    if (!read) {
      last_error = read.error();
      continue;
    }
    manifest = std::move(*read);
    break;
  }
  if (!manifest) return last_error.value_or(fail(Code::release_not_found));

  const int order = std::is_gt(compare(manifest->version, *current))   ? 1
                    : std::is_lt(compare(manifest->version, *current)) ? -1
                                                                       : 0;
  const bool update = config.allow_downgrades ? order != 0 : order > 0;
  if (!update) return std::optional<AvailableUpdate>{};

  std::optional<PlatformEntry> entry =
      select_platform_entry(*manifest, config.platform_keys, config.top_level_pair);
  if (!entry) return fail(Code::no_platform_entry);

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

namespace {

Status verify(std::span<const std::uint8_t> bytes, const AvailableUpdate& update) {
  return verify_update_signature(bytes, update.signature, update.config.pubkey,
                                 update.config.require_signed_version, update.version);
}

Result<std::vector<std::uint8_t>> download_to_memory(platform::HttpClient& client,
                                                     const AvailableUpdate& update) {
  Result<platform::HttpResponse> response =
      client.get(update.download_url, "application/octet-stream", update.config.download_limits);
  if (!response) return response.error();
  if (response->status < 200 || response->status > 299) {
    return fail(Code::system,
                "Download request failed with status: " + std::to_string(response->status));
  }
  if (Status verified = verify(response->body, update); !verified) return verified.error();
  return std::move(response->body);
}

}  // namespace

Result<std::vector<std::uint8_t>> download_update(platform::HttpClient& client,
                                                  const AvailableUpdate& update) {
  if (!update.config.download_folder) return download_to_memory(client, update);
  const std::filesystem::path& folder = *update.config.download_folder;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return download_to_memory(client, update);
  const std::filesystem::path file = folder / download_file_name(update);
  // Parts of other releases are of no more use.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path() != file && entry.path().extension() == ".part") {
      std::error_code ignored;
      std::filesystem::remove(entry.path(), ignored);
    }
  }
  // At most twice: a resumed file that does not verify, or a kept part that
  // the server finds too long (416), is fetched once more from the start (the
  // server's file may have changed under the same name).
  for (int attempt = 0; attempt < 2; ++attempt) {
    Result<platform::DownloadResult> got = client.download(
        update.download_url, "application/octet-stream", update.config.download_limits, file);
    if (!got) return got.error();  // what arrived stays for the next start
    if (got->status == 416 && attempt == 0) {
      // The kept part is as long as the file or longer: it is begun anew.
      std::filesystem::remove(file, ec);
      continue;
    }
    if (got->status < 200 || got->status > 299) {
      return fail(Code::system,
                  "Download request failed with status: " + std::to_string(got->status));
    }
    Result<std::vector<std::uint8_t>> bytes =
        read_whole(file, update.config.download_limits.max_body_bytes);
    std::filesystem::remove(file, ec);
    if (!bytes) return bytes.error();
    Status verified = verify(*bytes, update);
    if (verified) return bytes;
    if (!got->resumed) return verified.error();
  }
  return fail(Code::signature_mismatch);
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
  if (kind == InstallerKind::kUnknown) return fail(Code::unknown_installer_kind);
  if (sodium_init() < 0) return fail(Code::system, "libsodium");
  if (for_linux != (config.target == "linux")) return fail(Code::installer_for_another_system);

  Installer installer{kind, {bytes.begin(), bytes.end()}};
  if (kind == InstallerKind::kZip) {
    Result<Installer> unpacked = installer_from_zip(bytes);
    if (!unpacked) return unpacked.error();
    installer = std::move(*unpacked);
  }

  Result<std::filesystem::path> folder = launcher.create_temp_folder();
  if (!folder) return folder.error();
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
      // The privileged side trusts nothing a program of the user could
      // change: it checks its own copy of the package and of the release's
      // signature, written beside it, with the release key built into it.
      const Result<std::string> signature = signature_file_text(update.signature);
      if (!signature) return signature.error();
      const std::filesystem::path signature_file = *folder / "tevara-desktop.deb.minisig";
      const std::span<const std::uint8_t> signature_bytes(
          reinterpret_cast<const std::uint8_t*>(signature->data()), signature->size());
      if (Status written = launcher.write_file(signature_file, signature_bytes); !written) {
        return written;
      }
      std::optional<platform::InstallerCommand> package =
          launcher.package_command(file, signature_file);
      if (!package) return fail(Code::no_package_tool);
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
                 std::vector<std::string> arguments, std::function<void()> exit_process,
                 std::shared_ptr<PendingUpdateSlot> slot)
    : config_(std::move(config)),
      client_(std::move(client)),
      launcher_(std::move(launcher)),
      arguments_(std::move(arguments)),
      exit_process_(std::move(exit_process)),
      slot_(std::move(slot)) {}

Updater::~Updater() {
  if (worker_.joinable()) {
    client_->cancel();
    worker_.join();
  }
}

void Updater::stage_update() {
  try {
    log_event("update", "checking for a release newer than " + config_.current_version);
    Result<std::optional<AvailableUpdate>> checked =
        check_for_update(*client_, config_, arguments_);
    if (!checked) return log_event("update", "the check failed: " + error_text(checked.error()));
    if (!checked->has_value()) return log_event("update", "no newer release");
    AvailableUpdate& update = **checked;
    log_event("update", update.version + " is available; downloading it");
    Result<std::vector<std::uint8_t>> bytes = download_update(*client_, update);
    if (!bytes) {
      return log_event(
          "update", "the download of " + update.version + " failed: " + error_text(bytes.error()));
    }
    std::string version = update.version;
    // An unusable slot drops the download.
    if (Status put = slot_->put(StagedUpdate{std::move(update), version, std::move(*bytes)});
        !put) {
      return log_event("update",
                       version + " is verified but cannot be kept: " + error_text(put.error()));
    }
    log_event("update", version + " is downloaded, verified and ready to install");
  } catch (const std::bad_alloc&) {
    // Out of memory for an installer of up to kMaxInstallerBytes: nothing is staged this
    // run, and the shell goes on. Any other exception is a fault and ends it.
    log_event("update", "out of memory for the download; nothing is staged this run");
  }
}

Status Updater::start_staging() {
  if (started_.exchange(true)) return {};
  try {
    worker_ = std::thread([this] { stage_update(); });
  } catch (const std::system_error& e) {
    return fail(Code::system, std::string("the update worker cannot start: ") + e.what());
  }
  return {};
}

std::optional<std::string> Updater::staged_update_version() {
  return slot_->version();
}

Status Updater::install_staged_update() {
  Result<std::optional<StagedUpdate>> taken = slot_->take();
  if (!taken) return fail(Code::update_failed);
  if (!taken->has_value()) return fail(Code::no_update);
  const StagedUpdate staged = std::move(**taken);
  const AvailableUpdate& update = staged.update;
  // The same bytes are checked again before anything is written.
  if (!verify_update_signature(staged.installer, update.signature, update.config.pubkey,
                               update.config.require_signed_version, update.version)) {
    log_event("update",
              "the install of " + update.version + " stopped: its signature no longer verifies");
    return fail(Code::update_failed);
  }
  log_event("update", "starting the installer of " + update.version + "; the shell ends");
  if (Status ran = run_installer(*launcher_, update, staged.installer, exit_process_); !ran) {
    log_event("update",
              "the installer of " + update.version + " did not start: " + error_text(ran.error()));
    return fail(Code::update_failed);
  }
  return {};
}

std::unique_ptr<Updater> make_updater(std::function<void()> before_exit) {
  auto exit_process = [before_exit = std::move(before_exit)] {
    if (before_exit) before_exit();
    platform::exit_now();
  };
  return std::make_unique<Updater>(config_from_manifest(),
                                   platform::make_http_client(std::string(kUserAgent)),
                                   platform::make_installer_launcher(), platform::own_arguments(),
                                   std::move(exit_process), std::make_shared<PendingUpdateSlot>());
}

}  // namespace tevara::updater
