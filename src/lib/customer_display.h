// The customer's screen: the rules of the second window that shows the
// customer the sale. Which monitor it goes on, which address it loads (the
// shop's origin and a path the shop names, nothing else), and the state the
// shop feeds it, handed to its page as an event.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace tevara {

// A monitor as the system reports it, in the desktop's coordinates.
struct Screen {
  std::string id;  // stable across runs while the monitor stays plugged in the same place
  bool primary = false;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Screen&, const Screen&) = default;
};

// The monitor for the customer window. `requested` is the shop's choice, if
// it names one; `remembered` the one chosen last time; `main_screen` the
// monitor that shows the shop's own window (the cashier's), which never gets
// the customer window. Without a choice: the remembered monitor while it is
// there, else the first other one. Failures: "screen_unknown" (no monitor
// has the requested id), "no_second_screen" (no monitor but the cashier's),
// "screen_in_use" (the requested one is the cashier's).
Result<Screen> choose_customer_screen(std::span<const Screen> screens,
                                      std::optional<std::string_view> requested,
                                      std::optional<std::string_view> remembered,
                                      std::optional<std::string_view> main_screen);

// The customer window's address: the shop's origin followed by `path`, which
// must be a path ("/customer", with a query or a fragment if the shop likes):
// it begins with one "/", holds no backslash, space or control character, and
// with the origin in front parses to an address of that very origin. A
// "//host", a scheme or anything that would leave the origin is refused with
// "path_refused", as is any path while no server is chosen.
Result<std::string> customer_address(std::string_view path,
                                     const std::optional<std::string>& allowed_origin);

// The largest state the shop may send, in bytes of JSON text.
inline constexpr std::size_t kMaxDisplayState = 64 * 1024;

// The state as the customer page gets it: one JSON value of at most
// kMaxDisplayState bytes, written again compactly in ASCII. Failures:
// "state_too_large", "bad_request" (not one well-formed JSON value).
Result<std::string> display_state(std::string_view body);

// The event the customer page listens for: window.addEventListener(
// "tevara-display-state", e => e.detail), detail being the state.
inline constexpr std::string_view kDisplayStateEvent = "tevara-display-state";

// The script that gives the top-level document the state (a value of
// display_state) as that event.
std::string display_state_script(std::string_view state);

}  // namespace tevara
