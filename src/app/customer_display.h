// The customer's screen over the web-view shell: the bridge's
// CustomerDisplay, each call carried out on the shell's main thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/access_state.h"
#include "lib/customer_display_routes.h"
#include "platform/webview.h"

namespace tevara::app {

// The configuration of a window of the table (lib/manifest.h) at `url`, with
// the navigation policy and the page-side rules over `access`.
platform::WindowConfig window_config(const WindowKind& kind, std::string url,
                                     std::string initialization_script,
                                     const std::shared_ptr<AccessState>& access);

class ShellDisplay final : public CustomerDisplay,
                           public std::enable_shared_from_this<ShellDisplay> {
 public:
  // `script` is the customer window's desktop object.
  ShellDisplay(std::shared_ptr<AccessState> access, std::string script);

  // On the main thread: the shell to work with, for as long as it runs;
  // nullptr when it ends (calls then fail with "display_failed").
  void attach(platform::Shell* shell);

  Result<std::vector<Screen>> screens() override;
  Result<Screen> open(std::optional<std::string> screen, std::string path) override;
  Status show(std::string state) override;
  Status close() override;

 private:
  // Runs `task` on the main thread with the shell and waits for its outcome
  // (at most 10 s); "display_failed" without a shell or when it does not run.
  template <class T>
  Result<T> on_main(std::function<Result<T>(platform::Shell&)> task);

  std::shared_ptr<AccessState> access_;
  std::string script_;
  std::mutex mutex_;
  platform::Shell* shell_ = nullptr;  // under mutex_
  // Main thread only: the last state, for a window opened after it.
  std::optional<std::string> last_state_;
};

}  // namespace tevara::app
