// The web-view shell on Windows: Win32 windows hosting WebView2 controllers.
//
// The WebView2 loader (WebView2Loader.dll, shipped beside the executable) is
// loaded at run time; the shell asks it once, while the application is built,
// whether any runtime is available. Each window gets one controller; the
// environment (browser arguments, user data folder) is created once with the
// first window. The engine's completion callbacks arrive through the message
// loop, so `build_window` pumps messages until its window is ready.
//
// The page interface has two channels, both judged on the origin of the
// calling document as the engine reports it for that very call:
//   - JSON calls are web messages (chrome.webview.postMessage); the caller is
//     the origin of the message's Source. The reply is a web message.
//   - Calls with a binary body (print_receipt) are a POST to the asset
//     origin's command address, answered by the shell core like every
//     request to the asset host (route_page_request); the caller is the
//     request's Origin header, else the origin of its Referer (pages can set
//     neither). A request without both is refused.
//
// Who asks for a main-frame navigation or a download: WebView2 names no
// initiating document, so every trusted document announces each navigation
// it starts before the engine starts it (lib/page_rules.h,
// navigation_notice_script: a synchronous POST to the asset origin, noted
// here by the origin the engine reports for that request). A navigation that
// no trusted document announced and that the shell did not start itself is a
// stranger's: it is cancelled and opens nothing; so is a download.
#include <windows.h>
// commdlg.h needs windows.h before it.
#include <commdlg.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/ascii.h"
#include "lib/devtools_console.h"
#include "lib/page_caller.h"
#include "lib/page_rules.h"
#include "lib/startup_checks.h"
#include "lib/window_state.h"
#include "platform/shell_core.h"
#include "platform/single_instance.h"
#include "platform/webview.h"
#include "platform/windows/com.h"
#include "platform/windows/dpi.h"
#include "platform/windows/dynamic_symbol.h"
#include "platform/windows/known_folders.h"
#include "platform/windows/prompt_dialog.h"
#include "platform/windows/save_dialog_windows.h"
#include "platform/windows/text.h"
#include "platform/windows/webview_com.h"
#include "platform/windows/webview_support.h"
#include "platform/windows/window.h"

#ifndef TEVARA_WEBVIEW2_TARGET_VERSION
#error "TEVARA_WEBVIEW2_TARGET_VERSION is set in src/platform/windows/platform.cmake"
#endif

namespace tevara::platform {
namespace {

using windows::ComRef;
using windows::wide;

constexpr wchar_t kWindowClass[] = L"TevaraWebViewWindow";
constexpr wchar_t kTaskWindowClass[] = L"TevaraTaskWindow";
constexpr UINT kRunTasks = WM_APP + 1;

// How long the engine may take to create the environment, and then each
// window's controller, before the shell gives up and says so.
constexpr DWORD kCreationLimitMs = 30'000;
// The timer of a navigation that waits for the page scripts of a newly
// chosen server (WinShell::hold_for_scripts), as long as the first ones may take.
constexpr UINT_PTR kScriptRefreshTimer = 1;
// How long the shell waits at exit for the engine's browser process to end,
// so that nothing of the engine still runs from the program's folder (the
// setup gives a running shell 10 s before it ends it).
constexpr DWORD kBrowserExitLimitMs = 8'000;

// Permission kinds of the PermissionRequested event that headers of SDK 1.0
// do not name (added by the SDK 1.0.4392 prerelease for Chromium's Local
// Network Access): a public page's requests to the local network and to
// this machine's loopback interface. They follow the last kind of the stable
// SDK 1.0.4314 headers (PERSISTENT_STORAGE = 13), in the order the prerelease
// notes name them.
constexpr int kPermissionLocalNetwork = 14;
constexpr int kPermissionLoopbackNetwork = 15;

// Per-monitor DPI awareness has to be in place before the process's first
// window, and the start-up checks show their dialogs before the shell exists:
// it is set while the program is loaded, before main runs.
[[maybe_unused]] const bool kDpiAware = (windows::make_process_dpi_aware(), true);

// The functions of WebView2Loader.dll that the shell uses.
struct Loader {
  using CreateEnvironment =
      HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  using AvailableVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

  CreateEnvironment create_environment = nullptr;
  AvailableVersion available_version = nullptr;

  // The loader beside the executable, by its full path: never one that the
  // DLL search finds in the current folder or on PATH. Without it, `error`
  // says why.
  static std::optional<Loader> load(HRESULT& error) {
    HMODULE module = nullptr;
    error = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    if (const auto exe = windows::executable_path(); exe && exe->has_parent_path()) {
      module = LoadLibraryExW((exe->parent_path() / L"WebView2Loader.dll").c_str(), nullptr,
                              LOAD_WITH_ALTERED_SEARCH_PATH);
      if (!module) error = HRESULT_FROM_WIN32(GetLastError());
    }
    if (!module) return std::nullopt;
    Loader loader;
    loader.create_environment = windows::dynamic_symbol<CreateEnvironment>(
        module, "CreateCoreWebView2EnvironmentWithOptions");
    loader.available_version = windows::dynamic_symbol<AvailableVersion>(
        module, "GetAvailableCoreWebView2BrowserVersionString");
    if (!loader.create_environment || !loader.available_version) {
      error = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
      return std::nullopt;
    }
    return loader;
  }
};

enum class Pumped { kDone, kQuit, kTimedOut };

// Pumps the thread's messages until `done` holds, the loop is asked to quit
// (the quit message is put back for the outer loop) or `limit_ms` passed.
// Every wait on the engine is bounded, and what its completion handler
// writes is shared with the handler, which may be called after the wait.
template <class Done>
Pumped pump_until(Done done, DWORD limit_ms) {
  const ULONGLONG end = GetTickCount64() + limit_ms;
  MSG message;
  while (!done()) {
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return Pumped::kTimedOut;
    const auto wait = static_cast<DWORD>(end - now);
    MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    while (!done() && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam));
        return Pumped::kQuit;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return Pumped::kDone;
}

// Pumps messages until `process` has ended or `limit_ms` passed.
bool pump_until_ended(HANDLE process, const bool& exited, DWORD limit_ms) {
  const ULONGLONG end = GetTickCount64() + limit_ms;
  MSG message;
  for (;;) {
    if (exited) return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return false;
    const DWORD count = process ? 1 : 0;
    const DWORD woke = MsgWaitForMultipleObjectsEx(count, process ? &process : nullptr,
                                                   static_cast<DWORD>(end - now), QS_ALLINPUT,
                                                   MWMO_INPUTAVAILABLE);
    if (process && woke == WAIT_OBJECT_0) return true;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) continue;  // the shell is ending already
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

// The failures to build or configure a web view, said in the shell's own
// dialog: what failed and its HRESULT (and the folder, where one is at
// fault); `detail` is the line for the standard error stream.
Status web_view_failed(std::string_view what, HRESULT result, std::string_view detail,
                       std::string_view folder = {}) {
  windows::show_message_box(
      startup::web_view_failure_dialog(what, static_cast<std::uint32_t>(result), folder));
  return fail(Code::system, std::string(detail) + ": " + windows::hresult_text(result));
}

// Points the engine's loader at the fixed runtime that ships beside the
// executable, before any web view is created.
void use_fixed_runtime(const std::string& folder) {
  if (folder.empty()) return;
  const auto exe = windows::executable_path();
  if (!exe || !exe->has_parent_path()) return;
  const std::filesystem::path runtime = exe->parent_path() / wide(folder);
  SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", runtime.c_str());
}

// The whole stream; false when it holds more than kMaxCommandBody bytes.
bool read_stream(IStream* stream, std::string& out) {
  if (!stream) return true;
  char chunk[64 * 1024];
  for (;;) {
    ULONG got = 0;
    const HRESULT result = stream->Read(chunk, sizeof chunk, &got);
    if (FAILED(result)) break;
    out.append(chunk, got);
    if (out.size() > kMaxCommandBody) return false;
    if (result == S_FALSE || got == 0) break;
  }
  return true;
}

// All headers of a request, by lower-case name.
CallHeaders request_headers(ICoreWebView2WebResourceRequest* request) {
  CallHeaders out;
  ComRef<ICoreWebView2HttpRequestHeaders> headers;
  if (FAILED(request->get_Headers(headers.put())) || !headers) return out;
  ComRef<ICoreWebView2HttpHeadersCollectionIterator> it;
  if (FAILED(headers->GetIterator(it.put())) || !it) return out;
  BOOL has = FALSE;
  while (SUCCEEDED(it->get_HasCurrentHeader(&has)) && has) {
    LPWSTR name = nullptr;
    LPWSTR value = nullptr;
    if (SUCCEEDED(it->GetCurrentHeader(&name, &value))) {
      out[ascii_lowercase(windows::take_co_task_text(name))] = windows::take_co_task_text(value);
    }
    BOOL next = FALSE;
    if (FAILED(it->MoveNext(&next)) || !next) break;
  }
  return out;
}

class WinShell;

// One registration of a window's page scripts, shared with the engine's
// completion handlers, which may still answer after the wait for them ended.
struct ScriptRegistration {
  int left = 0;  // registrations not yet completed
  HRESULT outcome = S_OK;
  std::function<void()> finished;  // run when the last one completes
};

struct WebWindow : WindowRecord {
  // WebView2 reports no user input of the window: the gesture gate goes by
  // the navigations' own flags (GestureGate).
  WebWindow(const WindowConfig& config, WinShell* owner, const AssetOrigin& assets)
      : WindowRecord(config, assets, /*sees_input=*/false),
        shell(owner),
        initialization_script(config.initialization_script) {}
  WinShell* shell = nullptr;
  HWND hwnd = nullptr;
  bool registered = false;  // counted among the open windows
  ComRef<ICoreWebView2Controller> controller;
  ComRef<ICoreWebView2> webview;
  // The main frame's last navigation succeeded (NavigationCompleted).
  bool loaded = false;
  std::string initialization_script;
  // Who asks (lib/page_rules.h): the notices of the window's trusted
  // documents, the address the shell itself navigates the window to next,
  // and the main frame's navigation now (its id, who asked, its address).
  NavigationNotices notices;
  std::optional<std::string> own_navigation;
  UINT64 navigation_id = 0;
  Initiator navigation_by = Initiator::kWindow;
  std::string navigation_address;

  // Who asked for the main-frame navigation `id` to `address`: a redirect
  // is the navigation it continues; else the shell's own, else the trusted
  // document that announced it, else a stranger.
  Initiator asked_for(const std::string& address, UINT64 id, bool redirected) {
    Initiator by;
    if (redirected && id == navigation_id) {
      by = navigation_by;
    } else if (own_navigation && *own_navigation == address) {
      by = Initiator::kWindow;
      own_navigation.reset();
    } else {
      by = notices.take(address);
    }
    navigation_id = id;
    navigation_by = by;
    navigation_address = address;
    return by;
  }

  // The shell's own navigation of the window, which no page asked for.
  HRESULT navigate(const std::string& address) {
    if (!webview) return E_UNEXPECTED;
    own_navigation = address;
    return webview->Navigate(wide(address).c_str());
  }
  // The engine's ids of the page scripts now registered, shared with the
  // handlers that report them.
  std::shared_ptr<std::vector<std::wstring>> script_ids =
      std::make_shared<std::vector<std::wstring>>();
  // The page scripts being registered for a new scope, and the main-frame
  // navigation that waits for them (WinShell::hold_for_scripts).
  std::shared_ptr<ScriptRegistration> refresh;
  std::string held_navigation;
};

// The kinds of the engine's script dialogs, in the rules' terms.
ScriptDialogKind dialog_kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM:
      return ScriptDialogKind::kConfirm;
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT:
      return ScriptDialogKind::kPrompt;
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD:
      return ScriptDialogKind::kBeforeUnload;
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT:
      break;
  }
  return ScriptDialogKind::kAlert;
}

// Gives a script dialog the page's answer: Accept for a true one (an alert
// dismissed, a confirm's OK, a page allowed to go), with prompt's text; no
// Accept is false (prompt: null).
void answer_dialog(ICoreWebView2ScriptDialogOpeningEventArgs* args,
                   const ScriptDialogAnswer& answer) {
  if (!answer.accepted) return;
  if (answer.text) args->put_ResultText(wide(*answer.text).c_str());
  args->Accept();
}

// The shop's own dialog, shown by the shell: right to left, with the
// shell's caption instead of an address; a prompt in the shell's own box
// with a text field.
ScriptDialogAnswer show_dialog(HWND owner, ScriptDialogKind kind, const std::string& message,
                               const std::string& default_text) {
  const std::wstring caption = wide(page_words::kCaption);
  const UINT rtl = MB_RIGHT | MB_RTLREADING;
  switch (kind) {
    case ScriptDialogKind::kAlert:
      MessageBoxW(owner, wide(message).c_str(), caption.c_str(), MB_OK | MB_ICONINFORMATION | rtl);
      return {.accepted = true, .text = std::nullopt};
    case ScriptDialogKind::kConfirm:
      return {.accepted = MessageBoxW(owner, wide(message).c_str(), caption.c_str(),
                                      MB_OKCANCEL | MB_ICONQUESTION | rtl) == IDOK,
              .text = std::nullopt};
    case ScriptDialogKind::kPrompt: {
      std::optional<std::string> text = windows::prompt_box(owner, message, default_text);
      return {.accepted = text.has_value(), .text = std::move(text)};
    }
    case ScriptDialogKind::kBeforeUnload:
      break;
  }
  const std::string question =
      std::string(page_words::kLeaveQuestion) + "\n" + std::string(page_words::kLeaveDetail);
  return {.accepted = MessageBoxW(owner, wide(question).c_str(), caption.c_str(),
                                  MB_YESNO | MB_ICONWARNING | rtl) == IDYES,
          .text = std::nullopt};
}

// The Save dialog for a download: the engine's suggested path gives the
// folder and the offered name. Empty when the user cancels.
std::wstring ask_where_to_save(HWND owner, const std::wstring& suggested) {
  const std::filesystem::path path(suggested);
  return windows::save_file_dialog(
      owner, wide(page_words::kSaveTitle),
      wide(offered_file_name(windows::narrow(path.filename().wstring()))),
      path.parent_path().wstring());
}

class WinShell final : public Shell {
 public:
  WinShell(ShellConfig config, std::optional<Loader> loader, HRESULT runtime_probe)
      : config_(std::move(config)),
        loader_(loader),
        runtime_probe_(runtime_probe),
        fixed_runtime_(!config_.fixed_runtime_folder.empty()),
        states_(config_.state_folder),
        lifecycle_(config_.main_window) {}

  ~WinShell() override {
    instance_.reset();
    if (task_window_) DestroyWindow(task_window_);
  }

  // The COM apartment and the single-instance registration live as long as
  // the shell.
  void keep(std::unique_ptr<windows::ComApartment> apartment,
            std::unique_ptr<SingleInstance> instance) {
    apartment_ = std::move(apartment);
    instance_ = std::move(instance);
    instance_->on_handover([this] { restore_and_focus(lifecycle_.handover_window()); });
  }

  Status init() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = &WinShell::window_proc;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = kWindowClass;
    window_class.hIcon = windows::load_app_icon();
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return web_view_failed(startup::web_view_step::kWindowFailed,
                             HRESULT_FROM_WIN32(GetLastError()),
                             "could not register the window class");
    }
    WNDCLASSEXW task_class{};
    task_class.cbSize = sizeof task_class;
    task_class.lpfnWndProc = &WinShell::task_proc;
    task_class.hInstance = instance;
    task_class.lpszClassName = kTaskWindowClass;
    if (!RegisterClassExW(&task_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return web_view_failed(startup::web_view_step::kWindowFailed,
                             HRESULT_FROM_WIN32(GetLastError()),
                             "could not register the task window class");
    }
    task_window_ = CreateWindowExW(0, kTaskWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   instance, this);
    if (!task_window_) {
      return web_view_failed(startup::web_view_step::kWindowFailed,
                             HRESULT_FROM_WIN32(GetLastError()),
                             "could not create the task window");
    }
    return {};
  }

  Result<int> run(std::function<Status(Shell&)> setup) override {
    if (Status status = setup(*this); !status) return status.error();
    MSG message;
    int exit_status = 0;
    for (;;) {
      const BOOL got = GetMessageW(&message, nullptr, 0, 0);
      if (got == 0) {
        exit_status = static_cast<int>(message.wParam);
        break;
      }
      if (got == -1)
        return fail(Code::system,
                    "the message loop failed: error " + std::to_string(GetLastError()));
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    states_.save();
    wait_for_browser_exit();
    return exit_status;
  }

  Status build_window(const WindowConfig& config) override {
    if (windows_.contains(config.label))
      return fail(Code::system, "a window labelled " + config.label + " exists");
    if (Status ready = runtime_ready(); !ready) return ready;
    auto window = std::make_unique<WebWindow>(config, this, config_.assets);
    if (Status status = create_native_window(*window, config); !status) return status;
    if (Status status = attach_webview(*window, config); !status) {
      DestroyWindow(window->hwnd);
      return status;
    }
    window->registered = true;
    windows_.emplace(config.label, std::move(window));
    return {};
  }

  void restore_and_focus(std::string_view label) override {
    const auto it = windows_.find(std::string(label));
    if (it != windows_.end()) windows::restore_and_focus(it->second->hwnd);
  }

  bool has_window(std::string_view label) override { return windows_.contains(std::string(label)); }

  // At once (DestroyWindow), so that a window of the same label may follow.
  void close_window(std::string_view label) override {
    const auto it = windows_.find(std::string(label));
    if (it == windows_.end()) return;
    WebWindow& window = *it->second;
    keep_state(window);
    DestroyWindow(window.hwnd);
  }

  std::vector<Screen> screens() override {
    std::vector<Screen> out;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM data) -> BOOL {
          if (std::optional<Screen> screen = screen_of_monitor(monitor)) {
            reinterpret_cast<std::vector<Screen>*>(data)->push_back(std::move(*screen));
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
  }

  std::optional<std::string> screen_of(std::string_view label) override {
    const auto it = windows_.find(std::string(label));
    if (it == windows_.end()) return std::nullopt;
    const std::optional<Screen> screen =
        screen_of_monitor(MonitorFromWindow(it->second->hwnd, MONITOR_DEFAULTTONEAREST));
    if (!screen) return std::nullopt;
    return screen->id;
  }

  std::optional<std::string> saved_screen(std::string_view label) override {
    const auto it = windows_.find(std::string(label));
    if (it != windows_.end() && !it->second->state.screen.empty()) return it->second->state.screen;
    return states_.screen(label);
  }

  Status send_state(std::string_view label, std::string state) override {
    const auto it = windows_.find(std::string(label));
    if (it == windows_.end()) return fail(Code::system, "no window labelled " + std::string(label));
    it->second->set_state(std::move(state));
    if (it->second->loaded) deliver_state(*it->second);
    return {};
  }

  Status spawn(std::function<void()> task) override { return start_thread(std::move(task)); }

  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(tasks_mutex_);
      tasks_.push_back(std::move(task));
    }
    PostMessageW(task_window_, kRunTasks, 0, 0);
  }

 private:
  // The loader and the probe's answer, before any web view is asked for.
  Status runtime_ready() {
    using windows::RuntimeTrouble;
    switch (windows::runtime_trouble(loader_.has_value(), runtime_probe_, fixed_runtime_)) {
      case RuntimeTrouble::kNone:
        return {};
      case RuntimeTrouble::kLoaderMissing:
        return web_view_failed(startup::web_view_step::kLoaderMissing, runtime_probe_,
                               "WebView2Loader.dll could not be loaded");
      case RuntimeTrouble::kRuntimeMissing:
        MessageBoxW(nullptr, windows::missing_runtime_message().c_str(),
                    windows::kMissingRuntimeCaption, MB_OK | MB_ICONERROR);
        return fail(Code::system, "the WebView2 runtime was not found (" +
                                      windows::hresult_text(runtime_probe_) + ")");
      case RuntimeTrouble::kFixedRuntimeDamaged:
        return web_view_failed(startup::web_view_step::kFixedRuntimeDamaged, runtime_probe_,
                               "the WebView2 runtime shipped with the program is not usable",
                               fixed_runtime_path());
      case RuntimeTrouble::kProbeFailed:
        break;
    }
    return web_view_failed(startup::web_view_step::kEnvironmentFailed, runtime_probe_,
                           "the WebView2 loader found no usable runtime");
  }

  // The fixed runtime's folder as text, for the dialog.
  std::string fixed_runtime_path() const {
    const auto exe = windows::executable_path();
    if (!exe || !exe->has_parent_path()) return config_.fixed_runtime_folder;
    return windows::narrow((exe->parent_path() / wide(config_.fixed_runtime_folder)).wstring());
  }

  // A monitor as the shell names it: its device (\\.\DISPLAY2) without
  // the prefix, its place and size in the desktop's (physical) pixels.
  static std::optional<Screen> screen_of_monitor(HMONITOR monitor) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (!monitor || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
    std::wstring device(info.szDevice);
    constexpr std::wstring_view kPrefix = L"\\\\.\\";
    if (device.starts_with(kPrefix)) device.erase(0, kPrefix.size());
    const RECT& r = info.rcMonitor;
    return Screen{.id = windows::narrow(device),
                  .primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0,
                  .x = r.left,
                  .y = r.top,
                  .width = r.right - r.left,
                  .height = r.bottom - r.top};
  }

  // The window's state as it is now, keeping the monitor it was put on.
  static void keep_state(WebWindow& window) {
    std::string screen = std::move(window.state.screen);
    window.state = windows::capture_window_state(window.hwnd, window.fullscreen());
    window.state.screen = std::move(screen);
  }

  // A window on a monitor of the shop's choosing, over the whole of it and
  // without a frame when full screen; one that takes no input never takes
  // the focus and has no button in the task bar.
  Status create_screen_window(WebWindow& window, const WindowConfig& config,
                              const WindowStart& start) {
    const Screen& screen = *config.screen;
    const DWORD style = config.fullscreen ? WS_POPUP : WS_OVERLAPPEDWINDOW;
    const DWORD ex_style = config.takes_input ? 0 : WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW;
    int width = screen.width;
    int height = screen.height;
    if (!config.fullscreen) {
      const unsigned dpi = windows::monitor_dpi(
          MonitorFromPoint(POINT{screen.x, screen.y}, MONITOR_DEFAULTTONEAREST));
      const SIZE size =
          windows::outer_size(windows::scale_to_dpi(start.state.width, dpi),
                              windows::scale_to_dpi(start.state.height, dpi), style, ex_style, dpi);
      width = size.cx;
      height = size.cy;
    }
    window.hwnd = CreateWindowExW(ex_style, kWindowClass, wide(config.title).c_str(), style,
                                  screen.x, screen.y, width, height, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), &window);
    if (!window.hwnd) {
      return web_view_failed(startup::web_view_step::kWindowFailed,
                             HRESULT_FROM_WIN32(GetLastError()), "could not create the window");
    }
    if (!config.takes_input) EnableWindow(window.hwnd, FALSE);
    ShowWindow(window.hwnd, config.takes_input ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE);
    UpdateWindow(window.hwnd);
    return {};
  }

  Status create_native_window(WebWindow& window, const WindowConfig& config) {
    if (config.screen) {
      const WindowStart start = window_start(config, states_.states());
      window.state = start.state;
      return create_screen_window(window, config, start);
    }
    const DWORD style = WS_OVERLAPPEDWINDOW;
    const DWORD ex_style = 0;
    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    const unsigned dpi = windows::monitor_dpi(monitor);
    const WindowStart start = window_start(config, states_.states());
    window.state = start.state;
    const SIZE size =
        windows::outer_size(windows::scale_to_dpi(start.state.width, dpi),
                            windows::scale_to_dpi(start.state.height, dpi), style, ex_style, dpi);
    // Centred when asked; a saved position that some monitor still shows
    // replaces it below (apply_window_state).
    int x = CW_USEDEFAULT;
    int y = CW_USEDEFAULT;
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if ((start.centered || start.restored) && GetMonitorInfoW(monitor, &info)) {
      const POINT origin = windows::centred_origin(info.rcWork, size);
      x = origin.x;
      y = origin.y;
    }
    window.hwnd =
        CreateWindowExW(ex_style, kWindowClass, wide(config.title).c_str(), style, x, y, size.cx,
                        size.cy, nullptr, nullptr, GetModuleHandleW(nullptr), &window);
    if (!window.hwnd) {
      return web_view_failed(startup::web_view_step::kWindowFailed,
                             HRESULT_FROM_WIN32(GetLastError()), "could not create the window");
    }
    if (start.restored) {
      windows::apply_window_state(window.hwnd, start.state);
    } else {
      ShowWindow(window.hwnd, SW_SHOWNORMAL);
    }
    UpdateWindow(window.hwnd);
    return {};
  }

  Result<ComRef<ICoreWebView2Environment>> environment() {
    if (environment_) return environment_;
    const std::optional<std::filesystem::path> user_data =
        windows::web_engine_user_data_folder(config_.identifier);
    if (!user_data) {
      return web_view_failed(startup::web_view_step::kDataFolderFailed,
                             HRESULT_FROM_WIN32(ERROR_CANNOT_MAKE),
                             "could not create the web view's data folder")
          .error();
    }
    auto options = ComRef<ICoreWebView2EnvironmentOptions>::adopt(new windows::EnvironmentOptions(
        wide(config_.browser_arguments), TEVARA_WEBVIEW2_TARGET_VERSION));
    // Shared with the handler, which may still be called after a timeout.
    struct Pending {
      bool done = false;
      HRESULT outcome = E_FAIL;
      ComRef<ICoreWebView2Environment> created;
    };
    auto pending = std::make_shared<Pending>();
    auto handler = windows::make_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler(
        [pending](HRESULT result, ICoreWebView2Environment* created) {
          if (pending->done) return S_OK;
          pending->outcome = result;
          if (SUCCEEDED(result) && created) {
            pending->created = ComRef<ICoreWebView2Environment>::share(created);
          }
          pending->done = true;
          return S_OK;
        });
    // The loader's standard lookup; a fixed runtime is named to it through
    // the process's environment (use_fixed_runtime).
    const HRESULT started =
        loader_->create_environment(nullptr, user_data->c_str(), options.get(), handler.get());
    if (FAILED(started)) {
      pending->outcome = started;
    } else {
      const Pumped pumped = pump_until([&] { return pending->done; }, kCreationLimitMs);
      if (pumped == Pumped::kQuit) {
        return fail(Code::system, "the application quit while the web view was being created");
      }
      if (pumped == Pumped::kTimedOut) {
        pending->done = true;  // a late answer is dropped
        return web_view_failed(startup::web_view_step::kEnvironmentTimedOut,
                               HRESULT_FROM_WIN32(ERROR_TIMEOUT),
                               "the WebView2 environment was not created within 30 s")
            .error();
      }
    }
    if (FAILED(pending->outcome) || !pending->created) {
      // The probe found a runtime: a failure now is a runtime that cannot
      // start, whatever the loader's code.
      const HRESULT outcome = FAILED(pending->outcome) ? pending->outcome : E_POINTER;
      const std::string_view what = windows::environment_failure_text(outcome, fixed_runtime_);
      return web_view_failed(what, outcome, "could not create the WebView2 environment",
                             what == startup::web_view_step::kFixedRuntimeDamaged
                                 ? fixed_runtime_path()
                                 : std::string())
          .error();
    }
    environment_ = pending->created;
    watch_browser_process();
    return environment_;
  }

  Status attach_webview(WebWindow& window, const WindowConfig& config) {
    auto env = environment();
    if (!env.ok()) return env.error();

    struct Pending {
      bool done = false;
      HRESULT outcome = E_FAIL;
      ComRef<ICoreWebView2Controller> created;
    };
    auto pending = std::make_shared<Pending>();
    auto handler = windows::make_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler(
        [pending](HRESULT result, ICoreWebView2Controller* controller) {
          if (pending->done) {
            if (SUCCEEDED(result) && controller) controller->Close();  // too late
            return S_OK;
          }
          pending->outcome = result;
          if (SUCCEEDED(result) && controller) {
            pending->created = ComRef<ICoreWebView2Controller>::share(controller);
          }
          pending->done = true;
          return S_OK;
        });
    HRESULT started = env.value()->CreateCoreWebView2Controller(window.hwnd, handler.get());
    if (FAILED(started)) {
      pending->outcome = started;
    } else {
      const Pumped pumped = pump_until([&] { return pending->done; }, kCreationLimitMs);
      if (pumped == Pumped::kQuit) {
        return fail(Code::system, "the application quit while the web view was being created");
      }
      if (pumped == Pumped::kTimedOut) {
        pending->done = true;
        return web_view_failed(startup::web_view_step::kControllerTimedOut,
                               HRESULT_FROM_WIN32(ERROR_TIMEOUT),
                               "the web view was not created within 30 s");
      }
    }
    if (FAILED(pending->outcome) || !pending->created) {
      return web_view_failed(startup::web_view_step::kControllerFailed,
                             FAILED(pending->outcome) ? pending->outcome : E_POINTER,
                             "could not create the web view");
    }
    window.controller = pending->created;
    const HRESULT got = window.controller->get_CoreWebView2(window.webview.put());
    if (FAILED(got) || !window.webview) {
      return web_view_failed(startup::web_view_step::kNoEngine, FAILED(got) ? got : E_POINTER,
                             "the web view has no engine");
    }
    if (!browser_process_) {
      UINT32 id = 0;
      if (SUCCEEDED(window.webview->get_BrowserProcessId(&id)) && id != 0 &&
          id != GetCurrentProcessId()) {
        browser_process_ = OpenProcess(SYNCHRONIZE, FALSE, id);
      }
    }

    if (config_.developer_tools) {
      add_developer_tools(window);
    } else {
#ifdef NDEBUG
      // Release builds keep the engine's developer tools closed.
      ComRef<ICoreWebView2Settings> settings;
      if (SUCCEEDED(window.webview->get_Settings(settings.put())) && settings) {
        settings->put_AreDevToolsEnabled(FALSE);
      }
#endif
      // And the engine's own keys (print preview of whichever frame has the
      // focus, a stranger's too; find, zoom, reload, history), as WebKitGTK
      // has none: a reload or a history step of the engine's would be a
      // navigation that no page announced (runtime 92 and later).
      ComRef<ICoreWebView2Settings> core;
      ComRef<ICoreWebView2Settings3> settings3;
      if (SUCCEEDED(window.webview->get_Settings(core.put())) && core &&
          SUCCEEDED(core->QueryInterface(IID_ICoreWebView2Settings3,
                                         reinterpret_cast<void**>(settings3.put()))) &&
          settings3) {
        settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
      }
    }

    if (Status status = add_scripts(window, config); !status) return status;
    if (Status status = attach_handlers(window); !status) return status;

    RECT bounds{};
    GetClientRect(window.hwnd, &bounds);
    window.controller->put_Bounds(bounds);
    // The window took the focus before its web view existed: the keyboard
    // goes to the page from the start (the start page's address field).
    if (window.takes_input() && GetFocus() == window.hwnd) {
      window.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
    const HRESULT navigated = window.navigate(config.url);
    if (FAILED(navigated)) {
      return web_view_failed(startup::web_view_step::kFirstPageFailed, navigated,
                             "could not open " + config.url);
    }
    return {};
  }

  // The page interface and the desktop object, each made to run only where
  // the rules let them (shell_objects_script: the top-level document of the
  // shop or the start page, by its own origin): WebView2 runs
  // document-created scripts in every frame and every document.
  std::vector<std::string> page_scripts(const WebWindow& window) const {
    const PageScope scope = window.scope();
    std::vector<std::string> scripts;
    if (window.has_page_interface()) {
      scripts.push_back(shell_objects_script(
          windows::page_interface_script(config_.assets, config_.page_info), scope));
    }
    if (!window.initialization_script.empty()) {
      scripts.push_back(shell_objects_script(window.initialization_script, scope));
    }
    // Every document: the engine's UI taken from those that may not have
    // it, and the trusted documents' notices of their navigations.
    scripts.push_back(engine_ui_script(scope));
    scripts.push_back(navigation_notice_script(scope));
    return scripts;
  }

  // Registers the page scripts of the window's scope as it is now; the
  // registration's `finished` runs when the engine has completed them all.
  std::shared_ptr<ScriptRegistration> register_scripts(WebWindow& window,
                                                       std::function<void()> finished) {
    auto registration = std::make_shared<ScriptRegistration>();
    const std::vector<std::string> scripts = page_scripts(window);
    registration->left = static_cast<int>(scripts.size());
    registration->finished = std::move(finished);
    auto completed = [registration](HRESULT result) {
      if (FAILED(result)) registration->outcome = result;
      if (--registration->left == 0 && registration->finished) registration->finished();
    };
    auto ids = window.script_ids;
    auto script_done =
        windows::make_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler(
            [ids, completed](HRESULT result, LPCWSTR id) {
              if (SUCCEEDED(result) && id) ids->emplace_back(id);
              completed(result);
              return S_OK;
            });
    for (const std::string& script : scripts) {
      const HRESULT added = window.webview->AddScriptToExecuteOnDocumentCreated(
          wide(script).c_str(), script_done.get());
      if (FAILED(added)) completed(added);
    }
    return registration;
  }

  // The page scripts, registered before the first document. The handlers
  // share the registration with this wait and may still be called after it
  // ended (a quit message, the time limit); they then change nothing.
  Status add_scripts(WebWindow& window, const WindowConfig&) {
    window.scope_changed();  // the scripts below are built for the scope of now
    const std::shared_ptr<ScriptRegistration> registration = register_scripts(window, nullptr);
    const Pumped pumped =
        pump_until([&registration] { return registration->left <= 0; }, kCreationLimitMs);
    if (pumped == Pumped::kQuit) {
      return fail(Code::system, "the application quit while the web view was being created");
    }
    if (pumped == Pumped::kTimedOut) {
      return web_view_failed(startup::web_view_step::kScriptsTimedOut,
                             HRESULT_FROM_WIN32(ERROR_TIMEOUT),
                             "the page scripts were not registered within 30 s");
    }
    if (FAILED(registration->outcome)) {
      return web_view_failed(startup::web_view_step::kScriptsFailed, registration->outcome,
                             "could not add a page script");
    }
    return {};
  }

  // After the allowed origin changed (a new server saved), the page scripts
  // are built again for the documents to come. WebView2 runs a script only
  // in documents created once its registration has completed, and a
  // NavigationStarting handler cannot wait: the navigation that finds the
  // change is cancelled, and started again when the engine has registered
  // the new scripts (scripts_refreshed). Until then the latest main-frame
  // navigation is the one kept. Only the start page changes the origin, and
  // it goes to the new server with a GET, which loses nothing by starting
  // again.
  void hold_for_scripts(WebWindow& window, std::string address) {
    window.held_navigation = std::move(address);
    if (window.refresh) return;  // registering already
    for (const std::wstring& id : *window.script_ids) {
      window.webview->RemoveScriptToExecuteOnDocumentCreated(id.c_str());
    }
    window.script_ids->clear();
    const std::string label = window.label();
    // Reported through the task window: never inside the engine's call.
    window.refresh = register_scripts(window, [this, label] {
      post([this, label] { scripts_refreshed(label, /*timed_out=*/false); });
    });
    SetTimer(window.hwnd, kScriptRefreshTimer, kCreationLimitMs, &WinShell::refresh_timer);
  }

  // The scripts of a new scope are registered (or the engine failed, or gave
  // no answer within kCreationLimitMs, which the shell's box says): the
  // held navigation starts, if the policy still lets it load.
  void scripts_refreshed(const std::string& label, bool timed_out) {
    const auto it = windows_.find(label);
    if (it == windows_.end() || !it->second->refresh) return;
    WebWindow& window = *it->second;
    const std::shared_ptr<ScriptRegistration> registration = window.refresh;
    if (!timed_out && registration->left > 0) return;  // a registration given up before
    KillTimer(window.hwnd, kScriptRefreshTimer);
    window.refresh.reset();
    const std::string held = std::exchange(window.held_navigation, {});
    // The server's pages then open without the desktop object; the box
    // says why.
    if (timed_out) {
      (void)web_view_failed(startup::web_view_step::kScriptsTimedOut,
                            HRESULT_FROM_WIN32(ERROR_TIMEOUT),
                            "the page scripts of the new server were not registered within 30 s");
    } else if (FAILED(registration->outcome)) {
      (void)web_view_failed(startup::web_view_step::kScriptsFailed, registration->outcome,
                            "could not add a page script for the new server");
    }
    // The window may have closed while the box was shown.
    const auto still = windows_.find(label);
    if (still == windows_.end() || !still->second->webview || held.empty()) return;
    if (still->second->classify(held.c_str()) != NavigationDecision::kAllow) return;
    // Who asked for it was judged when it was held.
    still->second->navigate(held);
  }

  static void CALLBACK refresh_timer(HWND hwnd, UINT, UINT_PTR timer, DWORD) {
    KillTimer(hwnd, timer);
    auto* window = reinterpret_cast<WebWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (window && window->shell) window->shell->scripts_refreshed(window->label(), true);
  }

  Status attach_handlers(WebWindow& window) {
    EventRegistrationToken token{};
    const std::string label = window.label();
    WebWindow* target = &window;
    // The engine's own script dialogs are off: the shell answers each one
    // (ScriptDialogOpening).
    ComRef<ICoreWebView2Settings> settings;
    HRESULT result = window.webview->get_Settings(settings.put());
    if (SUCCEEDED(result) && !settings) result = E_POINTER;
    if (SUCCEEDED(result)) result = settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    // The engine's autofill suggestions and its offer to save a password
    // open for any frame's form, a stranger's too, with what the till keeps:
    // off for every page (runtime 92 and later; WebKitGTK has neither).
    ComRef<ICoreWebView2Settings4> settings4;
    if (SUCCEEDED(result) &&
        SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings4,
                                           reinterpret_cast<void**>(settings4.put()))) &&
        settings4) {
      settings4->put_IsGeneralAutofillEnabled(FALSE);
      settings4->put_IsPasswordAutosaveEnabled(FALSE);
    }
    // Every address on the asset host comes to the shell, which answers the
    // asset origin and refuses the host's other forms.
    for (const std::string& filter : asset_request_filters(config_.assets)) {
      if (FAILED(result)) break;
      result = window.webview->AddWebResourceRequestedFilter(wide(filter).c_str(),
                                                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    }
    if (SUCCEEDED(result)) {
      result = window.webview->add_WebResourceRequested(
          windows::make_ICoreWebView2WebResourceRequestedEventHandler(
              [this, label](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                on_resource_request(label, args);
                return S_OK;
              })
              .get(),
          &token);
    }
    if (SUCCEEDED(result)) {
      // The main frame: the policy, and the default browser only on a
      // gesture (IsUserInitiated), once per gesture.
      result = window.webview->add_NavigationStarting(
          windows::make_ICoreWebView2NavigationStartingEventHandler(
              [this, target](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                LPWSTR uri = nullptr;
                if (FAILED(args->get_Uri(&uri))) return args->put_Cancel(TRUE);
                const std::string address = windows::take_co_task_text(uri);
                BOOL gesture = FALSE;
                if (FAILED(args->get_IsUserInitiated(&gesture))) gesture = FALSE;
                UINT64 id = 0;
                BOOL redirected = FALSE;
                if (FAILED(args->get_NavigationId(&id))) id = 0;
                if (FAILED(args->get_IsRedirected(&redirected))) redirected = FALSE;
                const Initiator by = target->asked_for(address, id, redirected != FALSE);
                if (!target->admit_main_frame(address.c_str(), gesture != FALSE, by)) {
                  return args->put_Cancel(TRUE);
                }
                target->loaded = false;
                // No document of a new scope before its page scripts.
                if (target->refresh || target->scope_changed()) {
                  hold_for_scripts(*target, address);
                  return args->put_Cancel(TRUE);
                }
                return S_OK;
              })
              .get(),
          &token);
    }
    if (SUCCEEDED(result)) {
      // Frames inside a page: what the policy refuses outright stays out.
      result = window.webview->add_FrameNavigationStarting(
          windows::make_ICoreWebView2NavigationStartingEventHandler(
              [target](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                LPWSTR uri = nullptr;
                if (FAILED(args->get_Uri(&uri))) return args->put_Cancel(TRUE);
                const std::string address = windows::take_co_task_text(uri);
                if (!target->admit_frame(address.c_str())) args->put_Cancel(TRUE);
                return S_OK;
              })
              .get(),
          &token);
    }
    if (SUCCEEDED(result)) {
      // Never an engine window: handled without one, and the address goes to
      // the default browser only on a gesture.
      result = window.webview->add_NewWindowRequested(
          windows::make_ICoreWebView2NewWindowRequestedEventHandler(
              [target](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                args->put_Handled(TRUE);
                LPWSTR uri = nullptr;
                if (FAILED(args->get_Uri(&uri))) return S_OK;
                const std::string address = windows::take_co_task_text(uri);
                BOOL gesture = FALSE;
                if (FAILED(args->get_IsUserInitiated(&gesture))) gesture = FALSE;
                target->request_new_window(address.c_str(), gesture != FALSE);
                return S_OK;
              })
              .get(),
          &token);
    }
    if (SUCCEEDED(result)) {
      result = window.webview->add_ScriptDialogOpening(
          windows::make_ICoreWebView2ScriptDialogOpeningEventHandler(
              [this, target](ICoreWebView2* sender,
                             ICoreWebView2ScriptDialogOpeningEventArgs* args) {
                on_script_dialog(*target, sender, args);
                return S_OK;
              })
              .get(),
          &token);
    }
    if (SUCCEEDED(result)) {
      result = window.webview->add_NavigationCompleted(
          windows::make_ICoreWebView2NavigationCompletedEventHandler(
              [this, target](ICoreWebView2* view, ICoreWebView2NavigationCompletedEventArgs* args) {
                BOOL success = FALSE;
                target->loaded = SUCCEEDED(args->get_IsSuccess(&success)) && success;
                if (target->loaded) {
                  deliver_state(*target);
                } else {
                  send_back(*target, view, args);
                }
                return S_OK;
              })
              .get(),
          &token);
    }
    if (SUCCEEDED(result)) {
      result = window.webview->add_PermissionRequested(
          windows::make_ICoreWebView2PermissionRequestedEventHandler(
              [target](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                on_permission_request(*target, args);
                return S_OK;
              })
              .get(),
          &token);
    }
    if (SUCCEEDED(result)) {
      result = window.webview->add_WebMessageReceived(
          windows::make_ICoreWebView2WebMessageReceivedEventHandler(
              [this, label](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                on_web_message(label, args);
                return S_OK;
              })
              .get(),
          &token);
    }
    if (SUCCEEDED(result)) {
      // Downloads (ICoreWebView2_4, every runtime the shell targets).
      ComRef<ICoreWebView2_4> webview4;
      result = window.webview->QueryInterface(IID_ICoreWebView2_4,
                                              reinterpret_cast<void**>(webview4.put()));
      if (SUCCEEDED(result) && !webview4) result = E_NOINTERFACE;
      if (SUCCEEDED(result)) {
        result = webview4->add_DownloadStarting(
            windows::make_ICoreWebView2DownloadStartingEventHandler(
                [this, target](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                  on_download(*target, args);
                  return S_OK;
                })
                .get(),
            &token);
      }
    }
    if (FAILED(result)) {
      return web_view_failed(startup::web_view_step::kHandlersFailed, result,
                             "could not attach the web view's handlers");
    }
    return {};
  }

  // The origin of the web view's top-level document, from its address.
  std::string top_level_address(ICoreWebView2* webview) const {
    LPWSTR source = nullptr;
    if (!webview || FAILED(webview->get_Source(&source))) return {};
    return windows::take_co_task_text(source);
  }

  // A script dialog. WebView2 1.0 names the calling document by its address
  // only: a dialog counts as the top-level document's when its address is
  // the window's own. Dialogs the shell does not show are answered at once;
  // the shop's are shown after the event returns, through a deferral.
  void on_script_dialog(const WebWindow& window, ICoreWebView2* sender,
                        ICoreWebView2ScriptDialogOpeningEventArgs* args) {
    COREWEBVIEW2_SCRIPT_DIALOG_KIND raw_kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
    args->get_Kind(&raw_kind);
    const ScriptDialogKind kind = dialog_kind(raw_kind);
    LPWSTR raw_uri = nullptr;
    const std::string address =
        SUCCEEDED(args->get_Uri(&raw_uri)) ? windows::take_co_task_text(raw_uri) : std::string();
    const bool top_level = !address.empty() && address == top_level_address(sender);
    ComRef<ICoreWebView2Deferral> deferral;
    if (!window.shows_script_dialog(address_origin(address, config_.assets), top_level) ||
        FAILED(args->GetDeferral(deferral.put())) || !deferral) {
      answer_dialog(args, unshown_dialog_answer(kind));
      return;
    }
    LPWSTR raw_message = nullptr;
    LPWSTR raw_default = nullptr;
    const std::string message = SUCCEEDED(args->get_Message(&raw_message))
                                    ? windows::take_co_task_text(raw_message)
                                    : std::string();
    const std::string default_text = SUCCEEDED(args->get_DefaultText(&raw_default))
                                         ? windows::take_co_task_text(raw_default)
                                         : std::string();
    auto held = ComRef<ICoreWebView2ScriptDialogOpeningEventArgs>::share(args);
    post([this, label = window.label(), held, deferral, kind, message, default_text] {
      const auto it = windows_.find(label);
      const HWND owner = it != windows_.end() ? it->second->hwnd : nullptr;
      answer_dialog(held.get(), show_dialog(owner, kind, message, default_text));
      deferral->Complete();
    });
  }

  // A download, judged by the document that asked for it (the main frame's
  // navigation that turned into it, else the trusted document that announced
  // it): only the shop's; then the user picks where to save, else nothing is
  // written.
  void on_download(WebWindow& window, ICoreWebView2DownloadStartingEventArgs* args) {
    args->put_Handled(TRUE);  // no download panel of the engine's
    ComRef<ICoreWebView2DownloadOperation> operation;
    LPWSTR raw_uri = nullptr;
    std::string address;
    if (SUCCEEDED(args->get_DownloadOperation(operation.put())) && operation &&
        SUCCEEDED(operation->get_Uri(&raw_uri))) {
      address = windows::take_co_task_text(raw_uri);
    }
    const Initiator by = !address.empty() && address == window.navigation_address
                             ? window.navigation_by
                             : window.notices.take(address);
    ComRef<ICoreWebView2Deferral> deferral;
    if (download(by) != DownloadStep::kAskWhereToSave ||
        FAILED(args->GetDeferral(deferral.put())) || !deferral) {
      args->put_Cancel(TRUE);
      return;
    }
    LPWSTR raw_path = nullptr;
    const std::wstring suggested =
        SUCCEEDED(args->get_ResultFilePath(&raw_path)) && raw_path ? raw_path : L"";
    if (raw_path) CoTaskMemFree(raw_path);
    auto held = ComRef<ICoreWebView2DownloadStartingEventArgs>::share(args);
    post([this, label = window.label(), held, deferral, suggested] {
      const auto it = windows_.find(label);
      const HWND owner = it != windows_.end() ? it->second->hwnd : nullptr;
      const std::wstring chosen = ask_where_to_save(owner, suggested);
      if (chosen.empty()) {
        held->put_Cancel(TRUE);
      } else {
        held->put_ResultFilePath(chosen.c_str());
      }
      deferral->Complete();
    });
  }

  // A developer build: the engine's developer tools (F12, Ctrl+Shift+I; the
  // engine's keys stay on), F5 and Ctrl+R as the shell's own reload, and each
  // console message of the pages on stderr through the DevTools protocol's
  // Runtime.consoleAPICalled. Nothing here stops the start when it fails.
  static void add_developer_tools(WebWindow& window) {
    ComRef<ICoreWebView2Settings> settings;
    if (SUCCEEDED(window.webview->get_Settings(settings.put())) && settings) {
      settings->put_AreDevToolsEnabled(TRUE);
    }
    // F5 and Ctrl+R reload the page as the shell's own navigation: the
    // engine's reload would be one that no page announced.
    EventRegistrationToken key_token{};
    WebWindow* target = &window;
    window.controller->add_AcceleratorKeyPressed(
        windows::make_ICoreWebView2AcceleratorKeyPressedEventHandler(
            [target](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
              COREWEBVIEW2_KEY_EVENT_KIND kind{};
              UINT key = 0;
              if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key)) ||
                  kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN) {
                return S_OK;
              }
              const bool control = GetKeyState(VK_CONTROL) < 0;
              if (key != VK_F5 && !(key == 'R' && control)) return S_OK;
              args->put_Handled(TRUE);
              LPWSTR source = nullptr;
              if (!target->webview || FAILED(target->webview->get_Source(&source))) return S_OK;
              target->own_navigation = windows::take_co_task_text(source);
              target->webview->Reload();
              return S_OK;
            })
            .get(),
        &key_token);
    ComRef<ICoreWebView2DevToolsProtocolEventReceiver> receiver;
    if (FAILED(window.webview->GetDevToolsProtocolEventReceiver(L"Runtime.consoleAPICalled",
                                                                receiver.put())) ||
        !receiver) {
      return;
    }
    EventRegistrationToken token{};
    receiver->add_DevToolsProtocolEventReceived(
        windows::make_ICoreWebView2DevToolsProtocolEventReceivedEventHandler(
            [](ICoreWebView2*, ICoreWebView2DevToolsProtocolEventReceivedEventArgs* args) {
              LPWSTR parameters = nullptr;
              if (FAILED(args->get_ParameterObjectAsJson(&parameters))) return S_OK;
              if (std::optional<std::string> line =
                      devtools_console_line(windows::take_co_task_text(parameters))) {
                std::fprintf(stderr, "%s\n", line->c_str());
                std::fflush(stderr);
              }
              return S_OK;
            })
            .get(),
        &token);
    window.webview->CallDevToolsProtocolMethod(
        L"Runtime.enable", L"{}",
        windows::make_ICoreWebView2CallDevToolsProtocolMethodCompletedHandler([](HRESULT, LPCWSTR) {
          return S_OK;
        }).get());
  }

  // A main-frame navigation of the server that failed for want of the
  // network goes back to the start page, never to the engine's error page; a
  // cancellation (a stop, the policy's own refusal) is no failure.
  // The last state to the document that has loaded, when it is the shop's.
  void deliver_state(WebWindow& window) {
    if (!window.webview) return;
    const std::optional<std::string> script = window.state_script(
        address_origin(top_level_address(window.webview.get()), config_.assets));
    if (script) window.webview->ExecuteScript(wide(*script).c_str(), nullptr);
  }

  void send_back(WebWindow& window, ICoreWebView2* view,
                 ICoreWebView2NavigationCompletedEventArgs* args) {
    BOOL success = TRUE;
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    if (!window.has_policy() || FAILED(args->get_IsSuccess(&success)) || success ||
        FAILED(args->get_WebErrorStatus(&status))) {
      return;
    }
    switch (status) {
      case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
      case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
      case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE:
      case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
      case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
      case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
      case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
      case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
        break;
      default:
        return;
    }
    // The failed navigation's address is the view's source now.
    LPWSTR source = nullptr;
    if (FAILED(view->get_Source(&source))) return;
    const std::string failed = windows::take_co_task_text(source);
    std::optional<WindowRecord::AfterFailure> next = window.after_failed_load(failed.c_str());
    if (!next) return;
    if (next->delay_ms == 0) {
      window.navigate(next->address);
      return;
    }
    // Off the engine's error page meanwhile; the same window, if it is still
    // there, tries again.
    window.navigate("about:blank");
    Status waited = spawn([this, serial = window.serial(), next = std::move(*next)] {
      Sleep(static_cast<DWORD>(next.delay_ms));
      post([this, serial, address = next.address] {
        for (auto& [label, open] : windows_) {
          if (open->serial() == serial && open->webview) open->navigate(address);
        }
      });
    });
    (void)waited;
  }

  // Permissions (lib/page_rules.h): strangers denied without a prompt, the
  // shop's loopback access for the bridge granted, the rest of its requests
  // the engine's default. Only the loopback grant is kept in the profile
  // where the runtime lets the shell say so
  // (ICoreWebView2PermissionRequestedEventArgs3, runtime 112 and later);
  // older runtimes keep the shell's denials too, which it gives again anyway.
  static void on_permission_request(const WebWindow& window,
                                    ICoreWebView2PermissionRequestedEventArgs* args) {
    COREWEBVIEW2_PERMISSION_KIND raw_kind{};
    LPWSTR raw_uri = nullptr;
    std::string origin;
    if (SUCCEEDED(args->get_Uri(&raw_uri))) {
      origin = address_origin(windows::take_co_task_text(raw_uri), window.assets());
    }
    const int value =
        SUCCEEDED(args->get_PermissionKind(&raw_kind)) ? static_cast<int>(raw_kind) : -1;
    const PermissionKind kind = value == kPermissionLoopbackNetwork
                                    ? PermissionKind::kLoopbackNetwork
                                : value == kPermissionLocalNetwork ? PermissionKind::kLocalNetwork
                                                                   : PermissionKind::kOther;
    const PermissionAnswer answer = window.permission(origin, kind);
    if (answer.state == PermissionState::kAllow) {
      args->put_State(COREWEBVIEW2_PERMISSION_STATE_ALLOW);
    } else if (answer.state == PermissionState::kDeny) {
      args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
    }
    if (answer.saved_in_profile) return;
    ComRef<ICoreWebView2PermissionRequestedEventArgs3> args3;
    if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2PermissionRequestedEventArgs3,
                                       reinterpret_cast<void**>(args3.put()))) &&
        args3) {
      args3->put_SavesInProfile(FALSE);
    }
  }

  // The engine's browser process ends once its web views are closed and
  // released: ICoreWebView2Environment5's BrowserProcessExited where the
  // runtime has it, else the process itself.
  void watch_browser_process() {
    ComRef<ICoreWebView2Environment5> environment5;
    if (FAILED(environment_->QueryInterface(IID_ICoreWebView2Environment5,
                                            reinterpret_cast<void**>(environment5.put()))) ||
        !environment5) {
      return;
    }
    EventRegistrationToken token{};
    auto exited = browser_exited_;
    if (SUCCEEDED(environment5->add_BrowserProcessExited(
            windows::make_ICoreWebView2BrowserProcessExitedEventHandler(
                [exited](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) {
                  *exited = true;
                  return S_OK;
                })
                .get(),
            &token))) {
      browser_exit_event_ = true;
    }
  }

  // Before the process ends: every web view closed and released, then up to
  // kBrowserExitLimitMs for the engine's browser process to end.
  void wait_for_browser_exit() {
    for (auto& [label, window] : windows_) {
      if (window->controller) window->controller->Close();
      window->controller = {};
      window->webview = {};
    }
    if (!environment_) return;
    if (browser_exit_event_) {
      pump_until_ended(nullptr, *browser_exited_, kBrowserExitLimitMs);
    } else if (browser_process_) {
      pump_until_ended(browser_process_, *browser_exited_, kBrowserExitLimitMs);
    }
    if (browser_process_) CloseHandle(browser_process_);
    browser_process_ = nullptr;
    environment_ = {};
  }

  void answer(ICoreWebView2WebResourceRequestedEventArgs* args, const PageAnswer& answer) {
    auto stream = ComRef<IStream>::adopt(SHCreateMemStream(
        reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size())));
    ComRef<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(environment_->CreateWebResourceResponse(
            stream.get(), answer.status, wide(answer.reason).c_str(),
            wide(answer.header_lines()).c_str(), response.put()))) {
      args->put_Response(response.get());
    }
  }

  // A trusted document's notice of a navigation it is about to start: noted
  // for its window, by the caller that the engine reports for the request.
  bool note_navigation(const std::string& label, ICoreWebView2WebResourceRequest& request,
                       const std::string& method, const std::string& uri,
                       const CallHeaders& headers) {
    const auto window = windows_.find(label);
    if (window == windows_.end() || method != "POST" ||
        uri.find(kNavigationNoticePath) == std::string::npos) {
      return false;
    }
    std::string body;
    ComRef<IStream> content;
    if (SUCCEEDED(request.get_Content(content.put())) && !read_stream(content.get(), body)) {
      body.clear();
    }
    const auto header = [&](std::string_view name) -> std::optional<std::string_view> {
      const auto it = headers.find(name);
      if (it == headers.end()) return std::nullopt;
      return std::string_view(it->second);
    };
    const std::optional<NavigationNotice> notice =
        read_navigation_notice(NoticeRequest{.method = method,
                                             .address = uri,
                                             .origin_header = header("origin"),
                                             .referer_header = header("referer"),
                                             .body = body},
                               window->second->scope());
    if (!notice) return false;
    window->second->notices.note(notice->address, notice->by);
    return true;
  }

  // The answer to a notice: taken, readable by any origin.
  static PageAnswer notice_taken() {
    PageAnswer taken;
    taken.status = 204;
    taken.reason = "No Content";
    taken.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                     {"Cache-Control", "no-store"},
                     {"Access-Control-Allow-Origin", "*"}};
    return taken;
  }

  void on_resource_request(const std::string& label,
                           ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComRef<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return;
    LPWSTR raw_uri = nullptr;
    LPWSTR raw_method = nullptr;
    if (FAILED(request->get_Uri(&raw_uri)) || FAILED(request->get_Method(&raw_method))) return;
    const std::string uri = windows::take_co_task_text(raw_uri);
    const std::string method = windows::take_co_task_text(raw_method);
    CallHeaders headers = request_headers(request.get());
    if (note_navigation(label, *request.get(), method, uri, headers)) {
      answer(args, notice_taken());
      return;
    }
    PageRoute route = route_page_request(
        PageRequest{.method = method, .address = uri, .window_label = label, .headers = headers},
        config_);
    if (route.kind == PageRoute::Kind::kElsewhere) return;
    if (route.kind == PageRoute::Kind::kAnswer) {
      answer(args, route.answer);
      return;
    }
    CommandCall call = std::move(route.call);
    ComRef<IStream> content;
    if (SUCCEEDED(request->get_Content(content.put())) && !read_stream(content.get(), call.body)) {
      answer(args, body_too_large_answer());
      return;
    }

    ComRef<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(deferral.put())) || !deferral) return;
    auto held_args = ComRef<ICoreWebView2WebResourceRequestedEventArgs>::share(args);
    Status started = spawn([this, call = std::move(call), held_args, deferral]() mutable {
      CommandReply reply = config_.run_command(call);
      post([this, reply = std::move(reply), held_args, deferral]() {
        answer(held_args.get(), command_answer(reply));
        deferral->Complete();
      });
    });
    if (!started) {
      answer(args, command_answer(started.error()));
      deferral->Complete();
    }
  }

  void on_web_message(const std::string& label, ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR raw_source = nullptr;
    LPWSTR raw_json = nullptr;
    if (FAILED(args->get_Source(&raw_source))) return;
    const std::string source = windows::take_co_task_text(raw_source);
    if (FAILED(args->get_WebMessageAsJson(&raw_json))) return;
    auto decided = windows::web_message_call(label, source, windows::take_co_task_text(raw_json),
                                             config_.allow_command, config_.assets);
    if (!decided) return;  // not a command call
    if (!decided->call) {
      reply(label, address_origin(source, config_.assets), decided->id, *decided->refusal);
      return;
    }
    CommandCall call = std::move(*decided->call);
    const double id = decided->id;
    const std::string caller = call.caller;
    Status started = spawn([this, call = std::move(call), id]() {
      CommandReply result = config_.run_command(call);
      post([this, label = call.window_label, caller = call.caller, id,
            result = std::move(result)]() { reply(label, caller, id, result); });
    });
    if (!started) reply(label, caller, id, started.error());
  }

  // Sends a command's reply to the window's document, unless the document
  // has changed origin since the call (the reply then has no one to go to).
  void reply(const std::string& label, const std::string& caller, double id,
             const CommandReply& result) {
    const auto it = windows_.find(label);
    if (it == windows_.end() || !it->second->webview) return;
    ICoreWebView2* webview = it->second->webview.get();
    LPWSTR raw_source = nullptr;
    if (FAILED(webview->get_Source(&raw_source))) return;
    if (address_origin(windows::take_co_task_text(raw_source), config_.assets) != caller) return;
    webview->PostWebMessageAsJson(wide(windows::reply_message(id, result)).c_str());
  }

  void run_tasks() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(tasks_mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
  }

  void window_destroyed(WebWindow* window) {
    if (window->registered) states_.remember(window->label(), window->state);
    if (window->controller) window->controller->Close();
    window->controller = {};
    window->webview = {};
    if (!window->registered) return;
    const std::string label = window->label();
    windows_.erase(label);  // deletes `window`
    std::vector<std::string> open;
    for (const auto& [other, record] : windows_) open.push_back(other);
    const WindowLifecycle::Next next = lifecycle_.window_gone(label, open);
    for (const std::string& other : next.close) close_window(other);
    if (next.end_loop) PostQuitMessage(0);
  }

  static LRESULT CALLBACK task_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == kRunTasks) {
      if (auto* shell = reinterpret_cast<WinShell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
        shell->run_tasks();
      }
      return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      windows::enable_non_client_dpi_scaling(hwnd);
      return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    auto* window = reinterpret_cast<WebWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!window) return DefWindowProcW(hwnd, message, wparam, lparam);
    switch (message) {
      case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        info->ptMinTrackSize = windows::min_track_size(
            window->min_width(), window->min_height(),
            static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)),
            static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)), windows::window_dpi(hwnd));
        return 0;
      }
      case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_MOUSEACTIVATE:
        if (!window->takes_input()) return MA_NOACTIVATEANDEAT;
        break;
      case WM_SIZE:
        keep_state(*window);
        if (window->controller) {
          RECT bounds{};
          GetClientRect(hwnd, &bounds);
          window->controller->put_Bounds(bounds);
        }
        break;
      case WM_MOVE:
        keep_state(*window);
        [[fallthrough]];
      case WM_MOVING:
        if (window->controller) window->controller->NotifyParentWindowPositionChanged();
        break;
      case WM_SHOWWINDOW:
        if (lparam == 0) window->state.visible = wparam != FALSE;  // shown or hidden by a call
        break;
      case WM_CLOSE:
        keep_state(*window);
        break;
      case WM_SETFOCUS:
        if (window->controller && window->takes_input()) {
          window->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        }
        break;
      case WM_DESTROY:
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        window->shell->window_destroyed(window);
        return 0;
      default:
        break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }

  std::unique_ptr<windows::ComApartment> apartment_;  // destroyed last
  ShellConfig config_;
  std::optional<Loader> loader_;
  HRESULT runtime_probe_;  // the loader's error when there is no loader
  bool fixed_runtime_;
  ComRef<ICoreWebView2Environment> environment_;
  // The engine's browser process, and whether it has ended.
  HANDLE browser_process_ = nullptr;
  bool browser_exit_event_ = false;
  std::shared_ptr<bool> browser_exited_ = std::make_shared<bool>(false);
  std::unique_ptr<SingleInstance> instance_;
  std::map<std::string, std::unique_ptr<WebWindow>> windows_;
  WindowStateFile states_;
  WindowLifecycle lifecycle_;
  HWND task_window_ = nullptr;
  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace

Result<Shell::Built> Shell::create(ShellConfig config) {
  // The engine's objects live in this thread's apartment for the shell's life.
  auto apartment = std::make_unique<windows::ComApartment>();
  if (!apartment->usable()) {
    return fail(Code::system, "could not start COM: " + windows::hresult_text(apartment->result()));
  }
  // One instance per logon: a later start hands over to the first and ends.
  // The hand-over restores and focuses the first instance's window "main";
  // hand-overs arrive only from the message loop, once the shell exists.
  auto instance = SingleInstance::acquire(config.identifier, {});
  if (!instance.ok()) return instance.error();
  const SecondStart second = second_start_of((*instance)->role());
  if (second != SecondStart::kNone) return Built{.shell = nullptr, .second_start = second};
  // A fixed runtime beside the executable is the loader's from here on.
  use_fixed_runtime(config.fixed_runtime_folder);
  // Ask the loader once, with no folder, whether any runtime is available;
  // the answer matters when a window is built.
  HRESULT probe = S_OK;  // without a loader: why it could not be loaded
  std::optional<Loader> loader = Loader::load(probe);
  if (loader) {
    LPWSTR version = nullptr;
    probe = loader->available_version(nullptr, &version);
    if (SUCCEEDED(probe) && !version) probe = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (version) CoTaskMemFree(version);
  }
  auto shell = std::make_unique<WinShell>(std::move(config), loader, probe);
  if (Status status = shell->init(); !status) return status.error();
  shell->keep(std::move(apartment), std::move(instance.value()));
  return Built{.shell = std::move(shell), .second_start = SecondStart::kNone};
}

}  // namespace tevara::platform
