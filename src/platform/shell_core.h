// The engine-independent half of the web-view shell, the same for every
// backend (linux/webview.cpp, windows/webview.cpp): the page interface script
// around a backend's transport, the answers of the local asset origin to
// assets and command calls, the per-window record with its navigation
// handling, and the window-state policy with its file. A backend supplies
// only its engine's transport, its window and its events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/page_rules.h"
#include "lib/result.h"
#include "lib/script_string.h"
#include "lib/window_state.h"
#include "platform/single_instance.h"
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
// transport finds `isBytes(value)`, `commandUrl`, the address of the command
// calls on the asset origin (kCommandPath) to which the command's name is
// appended, and `request(url, init)`, a fetch made with the page's original
// fetch whose Promise settles the way `send`'s must (2xx: the JSON result,
// null for an empty answer; else the answer's text).
std::string page_interface_script(std::string_view transport, const AssetOrigin& assets,
                                  std::string_view page_info);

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

// ---- The local asset origin's answers --------------------------------------------

// Command calls with a body are POSTs to <assets><kCommandPath><name>, their
// options in the query string or in request headers.
inline constexpr std::string_view kCommandPath = "/__tevara__/invoke/";
// The largest command body read; a larger one is answered with 413.
inline constexpr std::size_t kMaxCommandBody = 16 * 1024 * 1024;

// The command named by a request path under kCommandPath, decoded; none when
// the path is not under it or names nothing.
std::optional<std::string> command_from_path(std::string_view path);

// A request of a window's page to the asset host, as the engine reports it.
struct PageRequest {
  std::string_view method;   // "GET"
  std::string_view address;  // the whole request address
  std::string window_label;  // the window whose page sent it
  CallHeaders headers;       // by lower-case name
};

// An answer of the shell to a page.
struct PageAnswer {
  int status = 200;
  std::string reason = "OK";
  // In order; "Content-Type" first.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of a header, by exact name; empty when absent.
  std::string_view header(std::string_view name) const;
  // The headers as "Name: value" lines joined by CRLF.
  std::string header_lines() const;
};

// What the shell does with a request.
struct PageRoute {
  enum class Kind {
    kElsewhere,  // not for the asset origin: the engine fetches it as usual
    kAnswer,     // answered at once with `answer`
    kCommand,    // run `call` once its body (at most kMaxCommandBody) is read
  };
  Kind kind = Kind::kElsewhere;
  PageAnswer answer;
  CommandCall call;
};

// The one rule for every request a window's page makes to the asset host,
// whatever the engine:
//  - another host: kElsewhere, or 404 where the asset origin has a scheme of
//    the shell's own (nothing else can serve it);
//  - the asset host on another scheme or port: 404;
//  - an asset path: GET or HEAD of an embedded asset (its path percent-
//    decoded), else 404; another method 405;
//  - under kCommandPath: POST only (else 405), a command's name (else 404),
//    the caller taken from "Origin" and "Referer" (lib/page_caller.h), the
//    options from the query string and the request headers; a refused call
//    is answered 403 with the refusal's text, readable by any origin so that
//    the refused page's call fails with that text.
// Every answer is uncacheable ("no-store") and typed ("nosniff").
PageRoute route_page_request(const PageRequest& request, const ShellConfig& config);

// 200 with the command's JSON result, or 400 with its failure text.
PageAnswer command_answer(const CommandReply& reply);
// 413: the command's body is larger than kMaxCommandBody.
PageAnswer body_too_large_answer();

// ---- Threads ------------------------------------------------------------------

// Starts `task` on a detached thread of its own; a thread that cannot be
// started is reported, and `task` does not run.
Status start_thread(std::function<void()> task);

// ---- Windows --------------------------------------------------------------------

// The windows' lifecycle, the same on every engine: the main window is the
// one a second start hands over to, and its end is the app's: the other
// windows close with it, and the loop ends once none is left.
class WindowLifecycle {
 public:
  explicit WindowLifecycle(std::string main_label) : main_(std::move(main_label)) {}

  // The window a second start restores and focuses.
  const std::string& handover_window() const { return main_; }

  struct Next {
    std::vector<std::string> close;  // the windows to close now
    bool end_loop = false;           // nothing is left open and the main window is gone
  };
  // The window `label` has gone; `open` are the labels of those still open.
  Next window_gone(std::string_view label, const std::vector<std::string>& open);

 private:
  std::string main_;
  bool main_gone_ = false;
};

// How long a window of FailedLoad::kRetry waits before it loads again.
inline constexpr int kRetryDelayMs = 5000;

// How a new window starts.
struct WindowStart {
  // The saved state when there is one, its inner size at least the window's
  // minimum; else the configured size, shown, decorated, not maximized.
  WindowState state;
  bool restored = false;  // `state` is the saved one
  bool centered = false;  // no saved state and the window asks to be centred
  // On the configured monitor (WindowConfig::screen): `state` is its
  // geometry (logical pixels) when full screen, else the configured size at
  // its top-left corner, and its id.
  bool on_screen = false;
};
WindowStart window_start(const WindowConfig& config, const WindowStates& saved);

// `script` made to run only where the desktop object and the page interface
// may go (lib/page_rules.h, gets_shell_objects): in a top-level document
// whose own origin (`window.origin`, which an about:blank or srcdoc document
// inherits from its creator) is, when the document is created, the start
// page's or the shop's of `scope`. The origins are written into the text:
// build it again when the scope changes (WindowRecord::scope_changed).
std::string shell_objects_script(std::string_view script, const PageScope& scope);

// What the shell keeps of every window, whatever the engine: its label, its
// state while it lives, and its navigation handling. A backend's window
// record derives from it and adds the engine's objects.
//
// The page-side rules (lib/page_rules.h) are asked here, with the window's
// scope, opener and gesture gate: a backend reports what its engine says
// about an event and does what the answer says.
class WindowRecord {
 public:
  // The manifest's asset origin, and an engine that does not report the
  // window's user input (GestureGate).
  explicit WindowRecord(const WindowConfig& config);
  WindowRecord(const WindowConfig& config, const AssetOrigin& assets, bool sees_input);
  virtual ~WindowRecord() = default;

  const std::string& label() const { return label_; }
  int min_width() const { return min_width_; }
  int min_height() const { return min_height_; }
  bool takes_input() const { return takes_input_; }
  bool fullscreen() const { return fullscreen_; }
  bool has_page_interface() const { return page_interface_; }
  // Different for every window of the run, so that a task posted for one
  // window never reaches a later one of the same label.
  std::uint64_t serial() const { return serial_; }

  // Kept up to date by the backend while the window lives.
  WindowState state;

  // The navigation policy's verdict on a main-frame navigation to `address`
  // (no address: kRefuse; no policy: kAllow). Asks and does nothing else.
  NavigationDecision classify(const char* address) const;
  // Whether the main frame may load `address`; an address that belongs
  // elsewhere is handed to the opener once, gesture or not. (The rule with
  // the gesture is admit_main_frame.)
  bool admit(const char* address) const;
  // Hands `address` to the opener.
  void open_elsewhere(std::string_view address) const;
  bool has_policy() const { return static_cast<bool>(navigation_policy_); }
  // The server origin that the policy allows, now; none when unknown.
  std::optional<std::string> allowed_origin() const;
  const AssetOrigin& assets() const { return assets_; }

  // ---- The page-side rules --------------------------------------------------------

  // The rules' inputs now: the asset origin and the allowed origin.
  PageScope scope() const;
  // True once for each change of the scope since the last call (the first
  // call included): the shell-objects scripts are then built again.
  bool scope_changed();

  // The window saw user input (a pointer or key press, a touch).
  void note_user_input() { gestures_.note_input(); }

  // The main frame's navigation to `address`, started by `initiator`: true
  // when it loads. An address for the default browser (main_frame_navigation)
  // goes to the opener when the gate admits the navigation's gesture. Without
  // a policy everything loads.
  bool admit_main_frame(const char* address, bool user_gesture, Initiator initiator);
  // A frame's navigation inside a page: true when it loads (frame_navigation).
  bool admit_frame(const char* address) const;
  // A request for a new window: never an engine window; the address goes to
  // the opener when new_window says so and the gate admits the gesture.
  void request_new_window(const char* address, bool user_gesture);

  bool gets_shell_objects(std::string_view document_origin, bool top_level) const;
  bool shows_script_dialog(std::string_view document_origin, bool top_level) const;
  bool shows_engine_ui(EngineUi ui, std::string_view document_origin, bool top_level) const;
  PermissionAnswer permission(std::string_view requesting_origin, PermissionKind kind) const;

  // Where the window goes when a main-frame load of `failed` ended in a
  // network error: the window's first document, told so
  // (lib/navigation.h: sent_back_address); none: the engine's handling.
  std::optional<std::string> sent_back_address(const char* failed) const;
  // The window's first document.
  const std::string& first_url() const { return first_url_; }

  // What the window does after a main-frame load of `failed` ended in a
  // network error: load `address` after `delay_ms` (0: at once). None: the
  // engine's handling.
  struct AfterFailure {
    std::string address;
    int delay_ms = 0;
  };
  std::optional<AfterFailure> after_failed_load(const char* failed) const;

  // ---- The state the shop feeds the window -----------------------------------------

  // Keeps `state` (a display_state value) as the window's last.
  void set_state(std::string state) { state_ = std::move(state); }
  // The script that gives the top-level document of `document_origin` the
  // last state: only a document of the shop's, and only once there is one.
  std::optional<std::string> state_script(std::string_view document_origin) const;

 private:
  static std::string_view refusal_reason(NavigationDecision verdict);
  // One log line for a navigation or window the rules kept out (bursts are
  // counted, not written line by line).
  static void log_refused(std::string_view what, const char* address, std::string_view why);

  std::string label_;
  int min_width_ = 0;
  int min_height_ = 0;
  bool takes_input_ = true;
  bool fullscreen_ = false;
  bool page_interface_ = true;
  FailedLoad failed_load_ = FailedLoad::kSendBack;
  std::uint64_t serial_ = 0;
  std::optional<std::string> state_;
  NavigationPolicy navigation_policy_;
  std::function<void(std::string_view)> open_elsewhere_;
  std::function<std::optional<std::string>()> allowed_origin_;
  AssetOrigin assets_;
  GestureGate gestures_;
  std::optional<std::optional<std::string>> scripts_built_for_;
  std::string first_url_;
};

// What a start does with its single-instance role: kNone builds the shell
// (the first instance, or one that runs alone); the others end the start.
SecondStart second_start_of(SingleInstance::Role role);

// The window-state file, ".window-state.json" in the shell's state folder,
// read once when the shell is built and written whole (through a temporary
// file) when the event loop ends. Without a folder nothing is kept.
class WindowStateFile {
 public:
  explicit WindowStateFile(const std::optional<std::string>& folder);

  const WindowStates& states() const { return states_; }
  // The monitor the window `label` was last put on, if any.
  std::optional<std::string> screen(std::string_view label) const;
  // The last state of a window that closed.
  void remember(const std::string& label, const WindowState& state) { states_[label] = state; }
  // Writes the states; a failure is not reported (nobody to tell).
  void save() const;

 private:
  std::filesystem::path path_;  // empty: nothing kept
  WindowStates states_;
};

}  // namespace tevara::platform
