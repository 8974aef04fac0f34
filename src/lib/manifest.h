// The application manifest: the read-only build-time record every part of the
// shell reads its identity, window defaults, assets and update settings from.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/asset_origin.h"
#include "lib/result.h"

namespace tevara {

struct WindowDefaults {
  std::string_view label;
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
  bool centered;
};

enum class InstallMode { kBasicUi, kQuiet, kPassive };

// How the web engine's runtime reaches the machine. The download bootstrapper
// (the setup installs the evergreen runtime) changes nothing at run time; a
// fixed runtime ships in `path`, beside the executable, and the shell makes
// the engine's loader use it before it creates any web view.
enum class WebViewInstallMode { kDownloadBootstrapper, kFixedRuntime };

struct WebViewInstall {
  WebViewInstallMode mode;
  std::string_view path;  // fixed runtime only: relative to the executable's folder
};

struct UpdateSettings {
  std::span<const std::string_view> endpoints;
  std::string_view pubkey;  // base64 of a minisign public-key file
  InstallMode install_mode;
  std::span<const std::string_view> installer_args;
  bool require_signed_version;
  bool allow_downgrades;
};

// One embedded start-page file.
struct Asset {
  std::string_view path;  // "/index.html"
  std::string_view mime_type;
  std::span<const std::uint8_t> bytes;
};

struct AppManifest {
  std::string_view version;
  std::string_view identifier;
  std::string_view package_name;
  // The system this build runs on: "linux" or "windows".
  std::string_view platform;
  // The installer kind that delivers this build: "deb" or "nsis".
  std::string_view bundle_type;
  std::string_view default_server_url;  // before normalisation
  WindowDefaults window;
  // Extra arguments for the web engine's browser process.
  std::string_view browser_arguments;
  // The shell serves its assets from here.
  AssetOrigin asset_origin;
  std::span<const Asset> assets;
  WebViewInstall webview_install;
  UpdateSettings update;
  // Seconds since 1970 at which this build was made.
  std::int64_t build_epoch;
  // A developer build: the engine's inspector, a reload key and the pages'
  // console on stderr.
  bool developer_build;
};

const AppManifest& manifest();

// The embedded asset at `path` ("/index.html"), or nullptr.
const Asset* find_asset(std::string_view path);

// The URL of the start page on the shell's asset origin.
std::string start_page_url();

// Every update endpoint must be https; otherwise the shell does not start.
Status check_update_settings(const UpdateSettings& settings);

}  // namespace tevara
