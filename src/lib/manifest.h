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

// The kinds of window the shell has, one row each. Adding a kind is a row
// here, its opener (the setup hook for the window of the start, a bridge
// service for the others) and nothing in the web-view backends, which build
// every window from its row (platform/webview.h, WindowConfig).
enum class WindowOpener {
  kStartUp,   // the setup hook, once, on the start page; the app ends when it closes
  kShopPage,  // the shop's page, through the bridge, at the shop's origin and a path it names
};

// Which monitor a window goes on.
enum class WindowDisplay {
  kRemembered,    // its saved place, else centred on the primary monitor
  kChosenScreen,  // the monitor the shop names, else the one chosen last time
};

// Which of the shell's commands (lib/commands.h) a window's pages may call.
enum class CommandGrant {
  kStartPageCommands,  // every command, each from the pages its row allows
  kNone,               // none: its pages get no page interface at all
};

struct WindowKind {
  std::string_view label;  // "main"
  std::string_view title;
  WindowOpener opener;
  WindowDisplay display;
  bool fullscreen;   // borderless, over the whole monitor
  bool takes_input;  // keyboard and mouse reach its pages
  CommandGrant commands;
  // Inner size in logical pixels, for a window that is not full screen.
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
  // The window table; the first row is the window of the start.
  std::span<const WindowKind> windows;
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

// The row of the window labelled `label`, or nullptr.
const WindowKind* find_window_kind(std::string_view label);
// The window the setup hook opens on the start page (kStartUp): the one a
// second start hands over to, and whose closing ends the app.
const WindowKind& main_window_kind();
// The window the shop's page opens on a second monitor for the customer.
const WindowKind& customer_window_kind();

// The embedded asset at `path` ("/index.html"), or nullptr.
const Asset* find_asset(std::string_view path);

// The URL of the start page on the shell's asset origin.
std::string start_page_url();

// Every update endpoint must be https; otherwise the shell does not start.
Status check_update_settings(const UpdateSettings& settings);

}  // namespace tevara
