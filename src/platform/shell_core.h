// The engine-independent half of the web-view shell, the same for every
// backend (linux/webview.cpp, windows/webview.cpp): the page interface script
// around a backend's transport, admitting a command call under the caller
// rule and the permission rule, and the window-state policy with its file.
// A backend supplies only its engine's transport and window events.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "lib/window_state.h"
#include "platform/webview.h"

namespace tevara::platform {

// ---- The page interface -------------------------------------------------------

// The script that gives a top-level document its frozen
//     window.__TEVARA__ = { invoke(command, args, options), info }
// (`info` is `page_info`, a JSON object). Frames get nothing, and a second run
// in the same document leaves the first interface in place.
//
// `transport` is the backend's JavaScript that defines
//     function send(command, body, headers)
// which delivers one call and returns a Promise of the command's result that
// rejects with the failure text. `body` is the JSON text of the arguments, or
// their bytes (an ArrayBuffer or a view of one); `headers` is an object of
// lower-case names to string values (options.headers). In its scope the
// transport finds `isBytes(value)` and `request(url, init)`, a fetch made with
// the page's original fetch whose Promise settles the way `send`'s must (2xx:
// the JSON result, null for an empty answer; else the answer's text).
std::string page_interface_script(std::string_view transport, std::string_view page_info);

// A JavaScript string literal of `text` (JSON string syntax).
std::string script_string(std::string_view text);

// ---- Command calls ------------------------------------------------------------

// A call's options by lower-case name ("x-width").
using CallHeaders = std::map<std::string, std::string, std::less<>>;

// One call as the engine delivered it, before any rule.
struct CallRequest {
  std::string name;
  std::string window_label;
  // The calling document's origin as the engine reported it for this very
  // call (lib/page_caller.h); empty when nothing proves one.
  std::string caller;
  std::string content_type;  // of the body: empty for raw bytes
  CallHeaders headers;
};

// The permission rule on the request: the call to run (its body still to be
// filled in by the backend), or the refusal's text for the page.
Result<CommandCall> admit_call(CallRequest request, const PermissionRule& allow);

// The command named by a request path under `prefix` ("/__cmd/"), decoded;
// none when the path is not under it or names nothing.
std::optional<std::string> command_from_path(std::string_view path, std::string_view prefix);

// ---- Window state -------------------------------------------------------------

// How a new window starts.
struct WindowStart {
  // The saved state when there is one, its inner size at least the window's
  // minimum; else the configured size, shown, decorated, not maximized.
  WindowState state;
  bool restored = false;  // `state` is the saved one
  bool centered = false;  // no saved state and the window asks to be centred
};
WindowStart window_start(const WindowConfig& config, const WindowStates& saved);

// The window-state file, ".window-state.json" in the shell's state folder,
// read once when the shell is built and written whole (through a temporary
// file) when the event loop ends. Without a folder nothing is kept.
class WindowStateFile {
 public:
  explicit WindowStateFile(const std::optional<std::string>& folder);

  const WindowStates& states() const { return states_; }
  // The last state of a window that closed.
  void remember(const std::string& label, const WindowState& state) { states_[label] = state; }
  // Writes the states; a failure is not reported (nobody to tell).
  void save() const;

 private:
  std::filesystem::path path_;  // empty: nothing kept
  WindowStates states_;
};

}  // namespace tevara::platform
