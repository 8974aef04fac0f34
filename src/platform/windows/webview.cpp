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
//   - Calls with a binary body (print_receipt) are a POST to the asset origin
//     under /__tevara__/invoke/<command>; the caller is the request's Origin
//     header, else the origin of its Referer (pages can set neither). A
//     request without both is refused.
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/window_state.h"
#include "platform/webview.h"
#include "platform/windows/webview_com.h"
#include "platform/windows/single_instance.h"
#include "platform/windows/window_state.h"
#include "platform/windows/webview_support.h"

#ifndef TEVARA_WEBVIEW2_TARGET_VERSION
#error "TEVARA_WEBVIEW2_TARGET_VERSION is set in src/platform/windows/platform.cmake"
#endif

namespace tevara::platform {
namespace {

using win::ComRef;
using win::narrow;
using win::widen;

constexpr wchar_t kWindowClass[] = L"TevaraWebViewWindow";
constexpr wchar_t kTaskWindowClass[] = L"TevaraTaskWindow";
constexpr UINT kRunTasks = WM_APP + 1;
constexpr int kDefaultIconId = 32512;

// Per-monitor DPI awareness has to be in place before the process's first
// window, and the start-up checks show their dialogs before the shell exists:
// it is set while the program is loaded, before main runs.
[[maybe_unused]] const bool kDpiAware = (win::make_process_dpi_aware(), true);

// The text COM hands out, freed with CoTaskMemFree.
std::string take_text(LPWSTR text) {
  if (!text) return {};
  std::string out = narrow(text);
  CoTaskMemFree(text);
  return out;
}

std::wstring executable_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

Result<std::wstring> local_app_data() {
  PWSTR folder = nullptr;
  const HRESULT result =
      SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &folder);
  if (FAILED(result) || !folder) {
    if (folder) CoTaskMemFree(folder);
    return fail("the local application-data folder is unknown: " + win::hresult_text(result));
  }
  std::wstring out = folder;
  CoTaskMemFree(folder);
  return out;
}

// The functions of WebView2Loader.dll that the shell uses.
struct Loader {
  using CreateEnvironment =
      HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                               ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  using AvailableVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

  CreateEnvironment create_environment = nullptr;
  AvailableVersion available_version = nullptr;

  // The loader beside the executable, else wherever the system's DLL search
  // finds one.
  static std::optional<Loader> load() {
    HMODULE module = nullptr;
    if (const std::wstring folder = executable_folder(); !folder.empty()) {
      module = LoadLibraryW((folder + L"\\WebView2Loader.dll").c_str());
    }
    if (!module) module = LoadLibraryW(L"WebView2Loader.dll");
    if (!module) return std::nullopt;
    Loader loader;
    loader.create_environment = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(
        GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    loader.available_version = reinterpret_cast<AvailableVersion>(reinterpret_cast<void*>(
        GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
    if (!loader.create_environment || !loader.available_version) return std::nullopt;
    return loader;
  }
};

// Pumps the thread's messages until `done` holds. False when the loop was
// asked to quit meanwhile (the quit message is put back for the outer loop).
template <class Done>
bool pump_until(Done done) {
  MSG message;
  while (!done()) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return false;
    }
    if (got == -1) return false;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

std::string read_stream(IStream* stream) {
  std::string out;
  if (!stream) return out;
  char chunk[64 * 1024];
  for (;;) {
    ULONG got = 0;
    const HRESULT result = stream->Read(chunk, sizeof chunk, &got);
    if (FAILED(result)) break;
    out.append(chunk, got);
    if (result == S_FALSE || got == 0) break;
  }
  return out;
}

// All headers of a request, by lower-case name.
std::map<std::string, std::string> request_headers(ICoreWebView2WebResourceRequest* request) {
  std::map<std::string, std::string> out;
  ComRef<ICoreWebView2HttpRequestHeaders> headers;
  if (FAILED(request->get_Headers(headers.put())) || !headers) return out;
  ComRef<ICoreWebView2HttpHeadersCollectionIterator> it;
  if (FAILED(headers->GetIterator(it.put())) || !it) return out;
  BOOL has = FALSE;
  while (SUCCEEDED(it->get_HasCurrentHeader(&has)) && has) {
    LPWSTR name = nullptr;
    LPWSTR value = nullptr;
    if (SUCCEEDED(it->GetCurrentHeader(&name, &value))) {
      std::string key = take_text(name);
      for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out[key] = take_text(value);
    }
    BOOL next = FALSE;
    if (FAILED(it->MoveNext(&next)) || !next) break;
  }
  return out;
}

class WinShell;

struct WebWindow {
  WinShell* shell = nullptr;
  std::string label;
  HWND hwnd = nullptr;
  int min_width = 0;
  int min_height = 0;
  bool registered = false;  // counted among the open windows
  WindowState state;        // kept up to date while the window lives
  ComRef<ICoreWebView2Controller> controller;
  ComRef<ICoreWebView2> webview;
  NavigationPolicy navigation_policy;
  std::function<void(std::string_view)> open_elsewhere;
};

class WinShell final : public Shell {
 public:
  WinShell(ShellConfig config, std::optional<Loader> loader, HRESULT runtime_probe)
      : config_(std::move(config)),
        loader_(loader),
        runtime_probe_(runtime_probe),
        asset_origin_(config_.asset_scheme + "://" + config_.asset_host) {
    if (config_.state_folder) {
      state_path_ = std::filesystem::path(widen(*config_.state_folder)) / L".window-state.json";
      states_ = windows::load_window_states(state_path_);
    }
  }

  ~WinShell() override {
    instance_.reset();
    if (task_window_) DestroyWindow(task_window_);
  }

  // The single-instance registration lives as long as the shell.
  void keep_instance(std::unique_ptr<windows::SingleInstance> instance) {
    instance_ = std::move(instance);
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
    int icon_width = GetSystemMetrics(SM_CXICON);
    int icon_height = GetSystemMetrics(SM_CYICON);
    if (icon_width < 1) icon_width = 32;
    if (icon_height < 1) icon_height = 32;
    window_class.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kDefaultIconId),
                                                       IMAGE_ICON, icon_width, icon_height, 0));
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return fail("could not register the window class: error " + std::to_string(GetLastError()));
    }
    WNDCLASSEXW task_class{};
    task_class.cbSize = sizeof task_class;
    task_class.lpfnWndProc = &WinShell::task_proc;
    task_class.hInstance = instance;
    task_class.lpszClassName = kTaskWindowClass;
    if (!RegisterClassExW(&task_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      return fail("could not register the task window class: error " +
                  std::to_string(GetLastError()));
    }
    task_window_ = CreateWindowExW(0, kTaskWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   instance, this);
    if (!task_window_) {
      return fail("could not create the task window: error " + std::to_string(GetLastError()));
    }
    return {};
  }

  Result<int> run(std::function<Status(Shell&)> setup) override {
    if (Status status = setup(*this); !status) return Error{status.error()};
    MSG message;
    int exit_status = 0;
    for (;;) {
      const BOOL got = GetMessageW(&message, nullptr, 0, 0);
      if (got == 0) {
        exit_status = static_cast<int>(message.wParam);
        break;
      }
      if (got == -1)
        return fail("the message loop failed: error " + std::to_string(GetLastError()));
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    save_states();
    return exit_status;
  }

  Status build_window(const WindowConfig& config) override {
    if (windows_.contains(config.label))
      return fail("a window labelled " + config.label + " exists");
    if (!loader_ || FAILED(runtime_probe_)) {
      return runtime_missing(loader_ ? runtime_probe_ : HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    }
    auto window = std::make_unique<WebWindow>();
    window->shell = this;
    window->label = config.label;
    window->min_width = config.min_width;
    window->min_height = config.min_height;
    window->navigation_policy = config.navigation_policy;
    window->open_elsewhere = config.open_elsewhere;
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

  void spawn(std::function<void()> task) override { std::thread(std::move(task)).detach(); }

  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(tasks_mutex_);
      tasks_.push_back(std::move(task));
    }
    PostMessageW(task_window_, kRunTasks, 0, 0);
  }

 private:
  Status runtime_missing(HRESULT result) {
    MessageBoxW(nullptr, win::missing_runtime_message().c_str(), win::kMissingRuntimeCaption,
                MB_OK | MB_ICONERROR);
    return fail(loader_ ? "the WebView2 runtime was not found (" + win::hresult_text(result) + ")"
                        : "WebView2Loader.dll could not be loaded");
  }

  Status create_native_window(WebWindow& window, const WindowConfig& config) {
    const DWORD style = WS_OVERLAPPEDWINDOW;
    const DWORD ex_style = 0;
    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    const unsigned dpi = win::monitor_dpi(monitor);
    window.state.width = config.width;
    window.state.height = config.height;
    const auto saved = states_.find(config.label);
    const bool restored = saved != states_.end();
    if (restored) {
      window.state = saved->second;
      window.state.width = std::max(window.state.width, config.min_width);
      window.state.height = std::max(window.state.height, config.min_height);
    }
    const SIZE size =
        win::outer_size(win::scale_to_dpi(window.state.width, dpi),
                        win::scale_to_dpi(window.state.height, dpi), style, ex_style, dpi);
    int x = CW_USEDEFAULT;
    int y = CW_USEDEFAULT;
    // A saved position counts only while some monitor still shows the window.
    const RECT saved_rect{window.state.x, window.state.y, window.state.x + size.cx,
                          window.state.y + size.cy};
    if (restored && MonitorFromRect(&saved_rect, MONITOR_DEFAULTTONULL)) {
      x = window.state.x;
      y = window.state.y;
    } else if (config.centered) {
      MONITORINFO info{};
      info.cbSize = sizeof info;
      if (GetMonitorInfoW(monitor, &info)) {
        const POINT origin = win::centred_origin(info.rcWork, size);
        x = origin.x;
        y = origin.y;
      }
    }
    window.hwnd =
        CreateWindowExW(ex_style, kWindowClass, widen(config.title).c_str(), style, x, y, size.cx,
                        size.cy, nullptr, nullptr, GetModuleHandleW(nullptr), &window);
    if (!window.hwnd) {
      return fail("could not create the window: error " + std::to_string(GetLastError()));
    }
    if (!restored || window.state.visible) {
      ShowWindow(window.hwnd,
                 restored && window.state.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
      UpdateWindow(window.hwnd);
    }
    return {};
  }

  Result<ComRef<ICoreWebView2Environment>> environment() {
    if (environment_) return environment_;
    auto folder = local_app_data();
    if (!folder.ok()) return Error{folder.error()};
    const std::wstring user_data = folder.value() + L"\\" + widen(config_.identifier);
    if (!CreateDirectoryW(user_data.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return fail("could not create the web view's data folder: error " +
                  std::to_string(GetLastError()));
    }
    auto options = ComRef<ICoreWebView2EnvironmentOptions>::adopt(
        new win::EnvironmentOptions(widen(browser_arguments_), TEVARA_WEBVIEW2_TARGET_VERSION));
    bool done = false;
    HRESULT outcome = E_FAIL;
    auto handler = win::make_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler(
        [&](HRESULT result, ICoreWebView2Environment* created) {
          outcome = result;
          if (SUCCEEDED(result)) environment_ = ComRef<ICoreWebView2Environment>::share(created);
          done = true;
          return S_OK;
        });
    // No browser folder of the shell's own: the loader's standard lookup.
    const HRESULT started =
        loader_->create_environment(nullptr, user_data.c_str(), options.get(), handler.get());
    if (FAILED(started)) {
      outcome = started;
    } else if (!pump_until([&] { return done; })) {
      return fail("the application quit while the web view was being created");
    }
    if (FAILED(outcome) || !environment_) {
      if (win::is_runtime_missing(outcome)) return Error{runtime_missing(outcome).error()};
      return fail("could not create the WebView2 environment: " + win::hresult_text(outcome));
    }
    return environment_;
  }

  Status attach_webview(WebWindow& window, const WindowConfig& config) {
    browser_arguments_ = config.browser_arguments;
    auto env = environment();
    if (!env.ok()) return Error{env.error()};

    bool done = false;
    HRESULT outcome = E_FAIL;
    auto handler = win::make_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler(
        [&](HRESULT result, ICoreWebView2Controller* controller) {
          outcome = result;
          if (SUCCEEDED(result)) {
            window.controller = ComRef<ICoreWebView2Controller>::share(controller);
          }
          done = true;
          return S_OK;
        });
    HRESULT started = env.value()->CreateCoreWebView2Controller(window.hwnd, handler.get());
    if (FAILED(started)) {
      outcome = started;
    } else if (!pump_until([&] { return done; })) {
      return fail("the application quit while the web view was being created");
    }
    if (FAILED(outcome) || !window.controller) {
      return fail("could not create the web view: " + win::hresult_text(outcome));
    }
    if (FAILED(window.controller->get_CoreWebView2(window.webview.put())) || !window.webview) {
      return fail("the web view has no engine");
    }

#ifdef NDEBUG
    // Release builds keep the engine's developer tools closed.
    ComRef<ICoreWebView2Settings> settings;
    if (SUCCEEDED(window.webview->get_Settings(settings.put())) && settings) {
      settings->put_AreDevToolsEnabled(FALSE);
    }
#endif

    // Scripts first: both must be registered before the first document.
    int scripts_left = 0;
    HRESULT script_outcome = S_OK;
    auto script_done = win::make_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler(
        [&](HRESULT result, LPCWSTR) {
          if (FAILED(result)) script_outcome = result;
          --scripts_left;
          return S_OK;
        });
    for (const std::string& script : {win::page_interface_script(asset_origin_),
                                      win::top_level_only(config.initialization_script)}) {
      if (script == win::top_level_only("")) continue;
      const HRESULT added = window.webview->AddScriptToExecuteOnDocumentCreated(
          widen(script).c_str(), script_done.get());
      if (FAILED(added)) return fail("could not add a page script: " + win::hresult_text(added));
      ++scripts_left;
    }
    if (!pump_until([&] { return scripts_left == 0; })) {
      return fail("the application quit while the web view was being created");
    }
    if (FAILED(script_outcome)) {
      return fail("could not add a page script: " + win::hresult_text(script_outcome));
    }

    if (Status status = attach_handlers(window); !status) return status;

    RECT bounds{};
    GetClientRect(window.hwnd, &bounds);
    window.controller->put_Bounds(bounds);
    const HRESULT navigated = window.webview->Navigate(widen(config.url).c_str());
    if (FAILED(navigated)) {
      return fail("could not open " + config.url + ": " + win::hresult_text(navigated));
    }
    return {};
  }

  Status attach_handlers(WebWindow& window) {
    EventRegistrationToken token{};
    const std::string label = window.label;
    HRESULT result = window.webview->AddWebResourceRequestedFilter(
        widen(win::request_filter(config_.asset_host)).c_str(),
        COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (SUCCEEDED(result)) {
      result = window.webview->add_WebResourceRequested(
          win::make_ICoreWebView2WebResourceRequestedEventHandler(
              [this, label](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                on_resource_request(label, args);
                return S_OK;
              })
              .get(),
          &token);
    }
    if (SUCCEEDED(result)) {
      WebWindow* target = &window;
      result = window.webview->add_NavigationStarting(
          win::make_ICoreWebView2NavigationStartingEventHandler(
              [target](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                // NavigationStarting reports the main frame only.
                if (!target->navigation_policy) return S_OK;
                LPWSTR uri = nullptr;
                if (FAILED(args->get_Uri(&uri))) return args->put_Cancel(TRUE);
                const std::string address = take_text(uri);
                const NavigationVerdict verdict = target->navigation_policy(address);
                if (verdict == NavigationVerdict::kAllow) return S_OK;
                args->put_Cancel(TRUE);
                if (verdict == NavigationVerdict::kElsewhere && target->open_elsewhere) {
                  target->open_elsewhere(address);
                }
                return S_OK;
              })
              .get(),
          &token);
    }
    if (SUCCEEDED(result)) {
      result = window.webview->add_WebMessageReceived(
          win::make_ICoreWebView2WebMessageReceivedEventHandler(
              [this, label](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                on_web_message(label, args);
                return S_OK;
              })
              .get(),
          &token);
    }
    if (FAILED(result)) {
      return fail("could not attach the web view's handlers: " + win::hresult_text(result));
    }
    return {};
  }

  void answer(ICoreWebView2WebResourceRequestedEventArgs* args, const win::HttpAnswer& answer) {
    auto stream = ComRef<IStream>::adopt(SHCreateMemStream(
        reinterpret_cast<const BYTE*>(answer.body.data()), static_cast<UINT>(answer.body.size())));
    ComRef<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(environment_->CreateWebResourceResponse(
            stream.get(), answer.status, widen(answer.reason).c_str(),
            widen(answer.headers).c_str(), response.put()))) {
      args->put_Response(response.get());
    }
  }

  void on_resource_request(const std::string& label,
                           ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComRef<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return;
    LPWSTR raw_uri = nullptr;
    LPWSTR raw_method = nullptr;
    if (FAILED(request->get_Uri(&raw_uri)) || FAILED(request->get_Method(&raw_method))) return;
    const std::string uri = take_text(raw_uri);
    const std::string method = take_text(raw_method);
    const auto kind = win::classify_request(uri, asset_origin_, config_.asset_host);
    if (kind == win::RequestKind::kNetwork) return;
    const auto target = win::parse_request_uri(uri);
    if (!target || kind == win::RequestKind::kNotFound) {
      answer(args, win::asset_answer("GET", "", nullptr));
      return;
    }
    if (kind == win::RequestKind::kAsset) {
      answer(args, win::asset_answer(method, target->path, config_.find_asset));
      return;
    }
    auto decided = win::invoke_request_call(label, method, target->path,
                                            request_headers(request.get()), config_.allow_command);
    if (!decided.call) {
      answer(args, *decided.refusal);
      return;
    }
    CommandCall call = std::move(*decided.call);
    ComRef<IStream> content;
    if (SUCCEEDED(request->get_Content(content.put()))) call.body = read_stream(content.get());

    ComRef<ICoreWebView2Deferral> deferral;
    if (FAILED(args->GetDeferral(deferral.put())) || !deferral) return;
    auto held_args = ComRef<ICoreWebView2WebResourceRequestedEventArgs>::share(args);
    spawn([this, call = std::move(call), held_args, deferral]() mutable {
      CommandReply reply = config_.run_command(call);
      post([this, reply = std::move(reply), held_args, deferral]() {
        answer(held_args.get(), win::command_answer(reply));
        deferral->Complete();
      });
    });
  }

  void on_web_message(const std::string& label, ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR raw_source = nullptr;
    LPWSTR raw_json = nullptr;
    if (FAILED(args->get_Source(&raw_source))) return;
    const std::string source = take_text(raw_source);
    if (FAILED(args->get_WebMessageAsJson(&raw_json))) return;
    auto decided = win::web_message_call(label, source, take_text(raw_json), config_.allow_command);
    if (!decided) return;  // not a command call
    if (!decided->call) {
      reply(label, win::caller_from_source(source).value_or(""), decided->id, *decided->refusal);
      return;
    }
    CommandCall call = std::move(*decided->call);
    const double id = decided->id;
    spawn([this, call = std::move(call), id]() {
      CommandReply result = config_.run_command(call);
      post([this, label = call.window_label, caller = call.caller, id,
            result = std::move(result)]() { reply(label, caller, id, result); });
    });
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
    if (win::caller_from_source(take_text(raw_source)).value_or("") != caller) return;
    webview->PostWebMessageAsJson(widen(win::reply_message(id, result)).c_str());
  }

  // The window's normal (not maximized or minimized) size and position.
  static void track_state(WebWindow& window, HWND hwnd) {
    window.state.maximized = IsZoomed(hwnd);
    window.state.visible = IsWindowVisible(hwnd);
    if (IsZoomed(hwnd) || IsIconic(hwnd)) return;
    RECT client{};
    RECT frame{};
    GetClientRect(hwnd, &client);
    GetWindowRect(hwnd, &frame);
    const int dpi = static_cast<int>(win::window_dpi(hwnd));
    window.state.width = MulDiv(client.right, USER_DEFAULT_SCREEN_DPI, dpi);
    window.state.height = MulDiv(client.bottom, USER_DEFAULT_SCREEN_DPI, dpi);
    window.state.x = frame.left;
    window.state.y = frame.top;
  }

  void save_states() {
    if (state_path_.empty() || states_.empty()) return;
    (void)windows::save_window_states(state_path_, states_);  // nothing to tell anyone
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
    if (window->registered) states_[window->label] = window->state;
    if (window->controller) window->controller->Close();
    window->controller = {};
    window->webview = {};
    if (!window->registered) return;
    const std::string label = window->label;
    windows_.erase(label);  // deletes `window`
    if (windows_.empty()) PostQuitMessage(0);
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
      using EnableScaling = BOOL(WINAPI*)(HWND);
      if (auto enable = reinterpret_cast<EnableScaling>(reinterpret_cast<void*>(
              GetProcAddress(GetModuleHandleW(L"user32.dll"), "EnableNonClientDpiScaling")))) {
        enable(hwnd);  // per-monitor (v1) awareness: scale the frame too
      }
      return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    auto* window = reinterpret_cast<WebWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!window) return DefWindowProcW(hwnd, message, wparam, lparam);
    switch (message) {
      case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        info->ptMinTrackSize = win::min_track_size(
            window->min_width, window->min_height,
            static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)),
            static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)), win::window_dpi(hwnd));
        return 0;
      }
      case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case WM_SIZE:
        track_state(*window, hwnd);
        if (window->controller) {
          RECT bounds{};
          GetClientRect(hwnd, &bounds);
          window->controller->put_Bounds(bounds);
        }
        break;
      case WM_MOVE:
        track_state(*window, hwnd);
        [[fallthrough]];
      case WM_MOVING:
        if (window->controller) window->controller->NotifyParentWindowPositionChanged();
        break;
      case WM_SETFOCUS:
        if (window->controller) {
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

  ShellConfig config_;
  std::optional<Loader> loader_;
  HRESULT runtime_probe_;
  std::string asset_origin_;
  std::string browser_arguments_;
  ComRef<ICoreWebView2Environment> environment_;
  std::unique_ptr<windows::SingleInstance> instance_;
  std::map<std::string, std::unique_ptr<WebWindow>> windows_;
  std::filesystem::path state_path_;  // ".window-state.json", or empty: no state kept
  WindowStates states_;
  HWND task_window_ = nullptr;
  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace

Result<Shell::Built> Shell::create(ShellConfig config) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com) && com != RPC_E_CHANGED_MODE) {
    return fail("could not start COM: " + win::hresult_text(com));
  }
  // One instance per logon: a later start hands over to the first and ends.
  // The hand-over restores and focuses the first instance's window "main".
  // The shell does not exist yet when the registration is made; hand-overs
  // arrive only from the message loop, after it does.
  auto target = std::make_shared<WinShell*>(nullptr);
  auto instance = std::make_unique<windows::SingleInstance>(
      config.identifier, [target](const windows::Handover&) {
        if (*target) (*target)->restore_and_focus("main");
      });
  Result<windows::SingleInstance::Role> role = instance->start();
  if (!role.ok()) return Error{role.error()};
  if (*role == windows::SingleInstance::Role::kHandedOver) {
    Built handed;
    handed.handed_over = true;
    return handed;
  }
  // Ask the loader once, with no folder, whether any runtime is available;
  // the answer matters when a window is built.
  std::optional<Loader> loader = Loader::load();
  HRESULT probe = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  if (loader) {
    LPWSTR version = nullptr;
    probe = loader->available_version(nullptr, &version);
    if (SUCCEEDED(probe) && !version) probe = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (version) CoTaskMemFree(version);
  }
  auto shell = std::make_unique<WinShell>(std::move(config), loader, probe);
  if (Status status = shell->init(); !status) return Error{status.error()};
  WinShell* running = shell.get();
  *target = running;
  shell->keep_instance(std::move(instance));
  Built built;
  built.shell = std::move(shell);
  return built;
}

}  // namespace tevara::platform
