#include "app/customer_display.h"

#include <chrono>
#include <condition_variable>

#include "lib/manifest.h"
#include "lib/navigation.h"
#include "platform/opener.h"

namespace tevara::app {

platform::WindowConfig window_config(const WindowKind& kind, std::string url,
                                     std::string initialization_script,
                                     const std::shared_ptr<AccessState>& access) {
  return platform::WindowConfig{
      .label = std::string(kind.label),
      .title = std::string(kind.title),
      .width = kind.width,
      .height = kind.height,
      .min_width = kind.min_width,
      .min_height = kind.min_height,
      .centered = kind.centered,
      .screen = std::nullopt,
      .fullscreen = kind.fullscreen,
      .takes_input = kind.takes_input,
      .page_interface = kind.commands != CommandGrant::kNone,
      // The start page is the window of the start's way back; another
      // window has none, and tries its page again.
      .failed_load = kind.opener == WindowOpener::kStartUp ? platform::FailedLoad::kSendBack
                                                           : platform::FailedLoad::kRetry,
      .url = std::move(url),
      .initialization_script = std::move(initialization_script),
      .navigation_policy =
          [access](std::string_view address) {
            return decide_navigation(address, access->allowed_origin(), manifest().asset_origin);
          },
      // The opener is started without waiting; whether it started is not
      // reported.
      .open_elsewhere = [](std::string_view address) { (void)platform::open_externally(address); },
      .allowed_origin = [access] { return access->allowed_origin(); },
  };
}

ShellDisplay::ShellDisplay(std::shared_ptr<AccessState> access, std::string script)
    : access_(std::move(access)), script_(std::move(script)) {}

void ShellDisplay::attach(platform::Shell* shell) {
  std::lock_guard lock(mutex_);
  shell_ = shell;
}

template <class T>
Result<T> ShellDisplay::on_main(std::function<Result<T>(platform::Shell&)> task) {
  struct Outcome {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<T>> value;
  };
  auto outcome = std::make_shared<Outcome>();
  {
    std::lock_guard lock(mutex_);
    if (!shell_) return fail(Code::display_failed);
    shell_->post([self = shared_from_this(), task = std::move(task), outcome] {
      platform::Shell* shell = nullptr;
      {
        std::lock_guard lock(self->mutex_);
        shell = self->shell_;
      }
      Result<T> result = shell ? task(*shell) : Result<T>(fail(Code::display_failed));
      std::lock_guard lock(outcome->mutex);
      outcome->value.emplace(std::move(result));
      outcome->done.notify_all();
    });
  }
  std::unique_lock lock(outcome->mutex);
  if (!outcome->done.wait_for(lock, std::chrono::seconds(10),
                              [&] { return outcome->value.has_value(); })) {
    return fail(Code::display_failed);
  }
  return std::move(*outcome->value);
}

Result<std::vector<Screen>> ShellDisplay::screens() {
  return on_main<std::vector<Screen>>(
      [](platform::Shell& shell) -> Result<std::vector<Screen>> { return shell.screens(); });
}

Result<Screen> ShellDisplay::open(std::optional<std::string> screen, std::string path) {
  // The origin as it is now: the address is fixed before anything opens.
  Result<std::string> address = customer_address(path, access_->allowed_origin());
  if (!address) return address.error();
  return on_main<Screen>([this, screen = std::move(screen),
                          address = std::move(*address)](platform::Shell& shell) -> Result<Screen> {
    const WindowKind& kind = customer_window_kind();
    const std::string main(main_window_kind().label);
    // The app is ending: nothing opens that would outlive its window.
    if (!shell.has_window(main)) return fail(Code::display_failed);
    const std::vector<Screen> screens = shell.screens();
    const std::optional<std::string> remembered = shell.saved_screen(kind.label);
    const std::optional<std::string> cashier = shell.screen_of(main);
    Result<Screen> chosen = choose_customer_screen(
        screens, screen ? std::optional<std::string_view>(*screen) : std::nullopt,
        remembered ? std::optional<std::string_view>(*remembered) : std::nullopt,
        cashier ? std::optional<std::string_view>(*cashier) : std::nullopt);
    if (!chosen) return chosen;
    // Open already: this one takes its place.
    shell.close_window(kind.label);
    platform::WindowConfig config = window_config(kind, address, script_, access_);
    config.screen = *chosen;
    if (Status built = shell.build_window(config); !built) return fail(Code::display_failed);
    if (last_state_) (void)shell.send_state(kind.label, *last_state_);
    return chosen;
  });
}

Status ShellDisplay::show(std::string state) {
  Result<bool> shown =
      on_main<bool>([this, state = std::move(state)](platform::Shell& shell) -> Result<bool> {
        const std::string_view label = customer_window_kind().label;
        if (!shell.has_window(label)) return fail(Code::display_closed);
        if (Status sent = shell.send_state(label, state); !sent) return fail(Code::display_closed);
        last_state_ = state;
        return true;
      });
  if (!shown) return shown.error();
  return {};
}

Status ShellDisplay::close() {
  Result<bool> closed = on_main<bool>([this](platform::Shell& shell) -> Result<bool> {
    const std::string_view label = customer_window_kind().label;
    if (!shell.has_window(label)) return fail(Code::display_closed);
    shell.close_window(label);
    last_state_.reset();
    return true;
  });
  if (!closed) return closed.error();
  return {};
}

}  // namespace tevara::app
