// Starts the Windows web-view shell the way the executable does (the
// manifest's window, browser arguments and asset origin) without the rest of
// the application, so that the start without a WebView2 runtime can be
// watched on its own: the runtime dialog, then "Failed to setup app: " on
// the standard error stream and exit status 101.
#include <cstdio>

#include "lib/manifest.h"
#include "lib/permissions.h"
#include "platform/webview.h"

int main() {
  using namespace tevara;
  const AppManifest& app = manifest();
  platform::ShellConfig config;
  config.identifier = std::string(app.identifier);
  config.assets = app.asset_origin;
  config.find_asset = &find_asset;
  config.browser_arguments = std::string(app.browser_arguments);
  config.allow_command = [](std::string_view command, std::string_view label,
                            std::string_view caller) {
    static const CommandTable commands = start_commands(nullptr, nullptr);
    return is_command_allowed(commands, command, label, caller);
  };
  config.run_command = [](const platform::CommandCall&) -> platform::CommandReply {
    return fail(Code::system, "no commands in the probe");
  };
  auto built = platform::Shell::create(std::move(config));
  if (!built.ok()) {
    std::fprintf(stderr, "failed to start Tevara Desktop: %s\n", built.error().text().c_str());
    return 101;
  }
  if (!built->shell) return 0;  // a second start
  auto result = built->shell->run([](platform::Shell& shell) -> Status {
    const WindowKind& kind = main_window_kind();
    platform::WindowConfig window;
    window.label = std::string(kind.label);
    window.title = std::string(kind.title);
    window.width = kind.width;
    window.height = kind.height;
    window.min_width = kind.min_width;
    window.min_height = kind.min_height;
    window.centered = kind.centered;
    window.url = start_page_url();
    return shell.build_window(window);
  });
  if (!result.ok()) {
    std::fprintf(stderr, "Failed to setup app: %s\n", result.error().text().c_str());
    return 101;
  }
  return result.value();
}
