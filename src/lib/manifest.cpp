#include "lib/manifest.h"

#include <array>

#include "lib/build_config.h"
#include "lib/embedded_assets.h"

namespace tevara {
namespace {

constexpr std::array<std::string_view, 1> kEndpoints = {TEVARA_UPDATE_ENDPOINT};

#if TEVARA_WEBVIEW2_FIXED_RUNTIME_BUILD
// Windows 7: the fixed WebView2 runtime ships in the setup.
constexpr WebViewInstall kWebViewInstall{.mode = WebViewInstallMode::kFixedRuntime,
                                         .path = "webview2-fixed"};
#else
constexpr WebViewInstall kWebViewInstall{.mode = WebViewInstallMode::kDownloadBootstrapper,
                                         .path = {}};
#endif

constexpr std::array<WindowKind, 2> kWindows = {{
    {.label = "main",
     .title = "تيفارا",
     .opener = WindowOpener::kStartUp,
     .display = WindowDisplay::kRemembered,
     .fullscreen = false,
     .takes_input = true,
     .commands = CommandGrant::kStartPageCommands,
     .width = 1280,
     .height = 800,
     .min_width = 1024,
     .min_height = 640,
     .centered = true},
    // What the customer sees of the sale, on the till's second monitor.
    {.label = "customer",
     .title = "تيفارا",
     .opener = WindowOpener::kShopPage,
     .display = WindowDisplay::kChosenScreen,
     .fullscreen = true,
     .takes_input = false,
     .commands = CommandGrant::kNone,
     .width = 800,
     .height = 600,
     .min_width = 0,
     .min_height = 0,
     .centered = false},
}};

const AppManifest kManifest{
    .version = TEVARA_VERSION,
    .identifier = "app.tevara.desktop",
    .package_name = "tevara-desktop",
    .platform = TEVARA_PLATFORM,
    .bundle_type = TEVARA_BUNDLE_TYPE,
    .default_server_url = TEVARA_DEFAULT_SERVER_URL,
    .windows = kWindows,
    .browser_arguments =
        "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,Translate,"
        "OptimizationHints,MediaRouter,msEdgeShoppingUI --disable-background-networking "
        "--disable-component-update --disable-sync --disable-default-apps --disable-breakpad "
        "--no-first-run --disk-cache-size=268435456",
    .asset_origin = {.scheme = TEVARA_ASSET_SCHEME, .host = "tevara.localhost"},
    .assets = embedded_assets(),
    .webview_install = kWebViewInstall,
    .update = {.endpoints = kEndpoints,
               .pubkey = TEVARA_UPDATE_PUBKEY,
               .install_mode = InstallMode::kPassive,
               .installer_args = {},
               .require_signed_version = true,
               .allow_downgrades = false},
    .build_epoch = kBuildEpoch,
    .developer_build = TEVARA_DEVELOPER_BUILD != 0,
};

}  // namespace

const AppManifest& manifest() {
  return kManifest;
}

const WindowKind* find_window_kind(std::string_view label) {
  for (const WindowKind& kind : kManifest.windows) {
    if (kind.label == label) return &kind;
  }
  return nullptr;
}

const WindowKind& main_window_kind() {
  return kWindows[0];
}

const WindowKind& customer_window_kind() {
  return kWindows[1];
}

const Asset* find_asset(std::string_view path) {
  for (const Asset& asset : kManifest.assets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

std::string start_page_url() {
  return kManifest.asset_origin.address("/index.html");
}

Status check_update_settings(const UpdateSettings& settings) {
  for (std::string_view endpoint : settings.endpoints) {
    if (!endpoint.starts_with("https://")) {
      return fail(Code::system, "update endpoint must use https: " + std::string(endpoint));
    }
  }
  return {};
}

}  // namespace tevara
