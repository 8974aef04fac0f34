// The web-view shell: one process-wide application object that owns the
// event loop, the windows with their embedded web views, the local asset
// origin, the page interface through which pages call the shell's commands,
// single-instance hand-over and window-state persistence.
//
// Implementations:
//   linux/webview.cpp    GTK 3 and WebKitGTK 4.1
//   windows/webview.cpp  Win32 and WebView2
//
// Threads. Everything here is called on the main thread (the thread that
// called `Shell::create`) unless stated otherwise. `spawn` runs work on a
// background thread; `post` is the one call that other threads may make.
//
// Life of a run:
//   1. `Shell::create(config)` builds the application: it registers this
//      process as the single instance for `config.identifier` (a second start
//      hands over to the first and `create` reports it), reads the
//      saved window states, and prepares the engine and the asset origin.
//   2. `shell.run(setup)` runs the event loop. Before any other event, the
//      loop calls `setup` once; the hook creates the windows with
//      `build_window`. A failed hook ends the loop and `run` returns the hook's
//      error. Otherwise `run` returns once the main window
//      (`config.main_window`) has closed: the other windows close with it;
//      the window states are written first. A second start hands over to
//      the main window (shell_core.h: WindowLifecycle).
//
// The local asset origin. Every window can load <assets>/<path>; the shell
// answers with `config.find_asset(path)`, and with 404 for any other path.
// Assets and command calls get the same answers on every engine
// (shell_core.h: `route_page_request`).
//
// The page interface. Every top-level document of the start page or of the
// allowed server (judged by the document's own origin when it is created:
// lib/page_rules.h, gets_shell_objects), and no other, gets before its own
// scripts run a frozen global
//     window.__TEVARA__ = { invoke(command, args, options), info }
// where invoke returns a Promise and `info` is the frozen `config.page_info`. `args` is a
// JSON-serialisable value (sent as the JSON text of the call) or an ArrayBuffer / typed array (sent
// as raw bytes); `options.headers` is an object of extra lower-case "x-" request headers (the print
// options of print_receipt). The Promise resolves with the command's JSON result, or rejects with
// its failure text. The script and the rules around a call are the same on every engine
// (shell_core.h); a backend supplies the transport.
//
// Before a command runs, the shell asks `config.allow_command(name, window
// label, caller)`, where `caller` is the origin of the document that made the
// call as the engine reports it for that very call (never the window's
// current address; lib/page_caller.h). A refusal rejects the call with the
// refusal's text and the command does not run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/asset_origin.h"
#include "lib/customer_display.h"
#include "lib/manifest.h"
#include "lib/navigation.h"
#include "lib/result.h"

namespace tevara::platform {

// One call of a shell command by a page.
struct CommandCall {
  std::string name;          // "get_start_state"
  std::string window_label;  // "main"
  std::string caller;        // origin of the calling document, "tevara://tevara.localhost"
  std::string body;          // the raw request body: JSON text, or bytes for binary calls
  std::string content_type;  // of the body: empty for raw bytes, "text/plain;..." for JSON
  // A request header of the call by lower-case name ("x-width"), if sent.
  std::function<std::optional<std::string>(std::string_view name)> header;
};

// The JSON text of a command's result, or its failure text.
using CommandReply = Result<std::string>;

// The permission rule: ok, or the failure text the page receives.
using PermissionRule = std::function<Status(std::string_view command, std::string_view window_label,
                                            std::string_view caller)>;

struct ShellConfig {
  std::string identifier;  // "app.tevara.desktop": single-instance key
  // The window a second start hands over to and whose closing ends the app.
  std::string main_window = "main";
  // The folder that holds ".window-state.json"; none: no window state is kept.
  std::optional<std::string> state_folder;
  AssetOrigin assets;  // tevara://tevara.localhost
  std::function<const Asset*(std::string_view path)> find_asset;
  // A JSON object every page can read as window.__TEVARA__.info.
  std::string page_info = "{}";
  // Extra arguments for the engine's browser process, given once to the engine's
  // environment where the engine has such a thing (WebView2). WebKitGTK has no
  // browser process arguments: the Linux shell ignores this text.
  std::string browser_arguments;
  // Windows: a fixed engine runtime shipped in this folder, relative to the
  // executable's folder; the shell points the engine's loader at it before
  // it creates any web view. Empty: the loader's standard lookup.
  std::string fixed_runtime_folder;
  PermissionRule allow_command;
  // Runs an allowed command. Called on a background thread, one thread per
  // call; it must be safe to run alongside the main thread.
  std::function<CommandReply(const CommandCall& call)> run_command;
  // For the developers of pages (a developer build only): the engine's
  // inspector, a reload key (F5, Ctrl+R) and every page's console messages
  // on the shell's standard error stream.
  bool developer_tools = false;
};

// Classifies a navigation of the window's main frame, given its full address
// text. Called on the main thread; must have no side effects, since an engine
// may ask more than once for one navigation.
// kOpenExternally: cancelled, and handed to `WindowConfig::open_elsewhere`.
using NavigationPolicy = std::function<NavigationDecision(std::string_view address)>;

// What a window does when a main-frame load of the allowed server fails for
// want of the network (never the engine's error page).
enum class FailedLoad {
  kSendBack,  // back to its first document, told so (lib/navigation.h: sent_back_address)
  kRetry,     // its first document again, every kRetryDelay, until it loads
};

struct WindowConfig {
  std::string label;  // "main"
  std::string title;
  int width = 800;  // inner size in logical pixels
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool centered = false;
  // On this monitor: over the whole of it when `fullscreen`; its saved place
  // is not used, and the monitor's id is what is kept of it. None: the
  // saved place, else the primary monitor.
  std::optional<Screen> screen;
  // Borderless over the whole monitor (of `screen`, else the window's).
  bool fullscreen = false;
  // False: no keyboard or mouse reaches the pages, the window never takes
  // the focus or shows in the task bar, and opening it leaves the focus
  // where it was.
  bool takes_input = true;
  // Whether the pages get the page interface (window.__TEVARA__).
  bool page_interface = true;
  FailedLoad failed_load = FailedLoad::kSendBack;
  std::string url;  // the first document
  // Runs at the start of every top-level document (main frame only) of the
  // start page or the allowed server, before the page's own scripts
  // (shell_core.h: shell_objects_script).
  std::string initialization_script;
  // Asked before every navigation of the main frame; none: every navigation
  // loads. The shell cancels a refused navigation before it commits, so the
  // window stays on its page, and calls `open_elsewhere` for a navigation
  // classified kOpenExternally only when a user gesture carries it, once per
  // gesture; a request for a new window never opens one, and its address goes
  // to `open_elsewhere` under the same rule (lib/page_rules.h). Frames inside
  // a page are the page's business, except that the shell refuses for them
  // what is kRefuse.
  NavigationPolicy navigation_policy;
  std::function<void(std::string_view address)> open_elsewhere;
  // The server origin that `navigation_policy` allows, read again for every
  // navigation; unset: none is handed on. The Linux shell, whose engine sends
  // a navigation's request from another process, hands it there with the
  // asset origin, so that the same rule (lib/navigation.h) stops a main-frame
  // navigation before its request is sent.
  std::function<std::optional<std::string>()> allowed_origin;
};

class Shell {
 public:
  struct Built;

  virtual ~Shell() = default;

  // Builds the application. A second start of the same identifier in the
  // same user session hands over to the running instance, which restores and
  // focuses its window "main": no shell exists then, and `Built::second_start`
  // says whether the running instance took the hand-over within 10 s.
  static Result<Built> create(ShellConfig config);

  // Runs the event loop; `setup` runs once before any other event. Returns
  // the loop's exit status (0 after the last window closed), or the setup
  // hook's error.
  virtual Result<int> run(std::function<Status(Shell&)> setup) = 0;

  // Creates and shows a window. The saved state of a window with this label,
  // when there is one, overrides size, position and the other aspects.
  virtual Status build_window(const WindowConfig& config) = 0;

  // Takes the window out of the minimized state and gives it the focus.
  // Nothing happens when there is no window with this label.
  virtual void restore_and_focus(std::string_view label) = 0;

  // Whether a window with this label is open.
  virtual bool has_window(std::string_view label) = 0;
  // Closes the window as its close button would; nothing when there is none.
  virtual void close_window(std::string_view label) = 0;

  // The monitors now, the primary one among them.
  virtual std::vector<Screen> screens() = 0;
  // The id of the monitor that shows most of the window; none without it.
  virtual std::optional<std::string> screen_of(std::string_view label) = 0;
  // The monitor the window was last put on (WindowState::screen), in this
  // run or a saved one; none when it never was.
  virtual std::optional<std::string> saved_screen(std::string_view label) = 0;

  // Gives the window's top-level document of the allowed server the state (a
  // value of lib/customer_display.h: display_state) as the event
  // kDisplayStateEvent, now when such a document has loaded, and again to
  // each one that loads after it (a reload). Fails when there is no window
  // with this label.
  virtual Status send_state(std::string_view label, std::string state) = 0;

  // Runs `task` on a background thread (the asynchronous task runner); a
  // thread that cannot be started is reported and `task` does not run.
  virtual Status spawn(std::function<void()> task) = 0;

  // Runs `task` on the main thread soon. Safe from any thread.
  virtual void post(std::function<void()> task) = 0;
};

// What became of a start that found another instance running.
enum class SecondStart {
  kNone,          // this is the running instance (or runs beside one that cannot be reached)
  kHandedOver,    // the running instance took the hand-over: end with status 0
  kNotAnswering,  // the running instance was reached but did not answer within 10 s
};

struct Shell::Built {
  std::unique_ptr<Shell> shell;  // null after a hand-over
  SecondStart second_start = SecondStart::kNone;
};

}  // namespace tevara::platform
