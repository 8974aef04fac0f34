#include "platform/windows/single_instance.h"

#include <shellapi.h>

#include <functional>
#include <memory>

#include "platform/single_instance.h"
#include "platform/windows/text.h"

namespace tevara::platform::windows {

std::wstring single_instance_mutex_name(std::string_view identifier) {
  return L"Local\\" + wide(identifier) + L".single-instance";
}

std::wstring handover_window_class(std::string_view identifier) {
  return wide(identifier) + L".handover";
}

std::wstring encode_handover(const Handover& handover) {
  std::wstring payload = handover.working_folder;
  payload += L'\0';
  for (const std::wstring& arg : handover.arguments) {
    payload += arg;
    payload += L'\0';
  }
  return payload;
}

Handover decode_handover(std::wstring_view payload) {
  Handover handover;
  bool first = true;
  std::size_t start = 0;
  while (start < payload.size()) {
    std::size_t end = payload.find(L'\0', start);
    if (end == std::wstring_view::npos) end = payload.size();
    std::wstring part(payload.substr(start, end - start));
    if (first) {
      handover.working_folder = std::move(part);
      first = false;
    } else {
      handover.arguments.push_back(std::move(part));
    }
    start = end + 1;
  }
  return handover;
}

namespace {

class WinSingleInstance final : public SingleInstance {
 public:
  explicit WinSingleInstance(std::string_view identifier)
      : mutex_name_(single_instance_mutex_name(identifier)),
        class_name_(handover_window_class(identifier)) {}

  ~WinSingleInstance() override {
    if (window_) DestroyWindow(window_);
    if (class_registered_) UnregisterClassW(class_name_.c_str(), GetModuleHandleW(nullptr));
    if (mutex_) CloseHandle(mutex_);
  }

  Role role() const override { return role_; }

  void on_handover(std::function<void()> callback) override { callback_ = std::move(callback); }

  Status start();

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  Role hand_over(HWND target);

  std::wstring mutex_name_;
  std::wstring class_name_;
  std::function<void()> callback_;
  Role role_ = Role::kAlone;
  HANDLE mutex_ = nullptr;
  HWND window_ = nullptr;
  bool class_registered_ = false;
};

LRESULT CALLBACK WinSingleInstance::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (msg == WM_COPYDATA) {
    auto* self = reinterpret_cast<WinSingleInstance*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (self && data && data->dwData == kHandoverTag) {
      // The working folder and arguments are received and ignored.
      if (self->callback_) self->callback_();
      return TRUE;
    }
    return FALSE;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

SingleInstance::Role WinSingleInstance::hand_over(HWND target) {
  DWORD pid = 0;
  GetWindowThreadProcessId(target, &pid);
  if (pid) AllowSetForegroundWindow(pid);

  Handover handover;
  wchar_t folder[MAX_PATH * 4];
  DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(std::size(folder)), folder);
  if (n > 0 && n < std::size(folder)) handover.working_folder.assign(folder, n);
  int argc = 0;
  if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
    for (int i = 0; i < argc; ++i) handover.arguments.emplace_back(argv[i]);
    LocalFree(argv);
  }
  std::wstring payload = encode_handover(handover);
  COPYDATASTRUCT data{kHandoverTag, static_cast<DWORD>(payload.size() * sizeof(wchar_t)),
                      payload.data()};
  DWORD_PTR result = 0;
  const LRESULT sent =
      SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                          static_cast<UINT>(kHandoverTimeoutMs), &result);
  return sent != 0 && result == TRUE ? Role::kHandedOver : Role::kNotAnswering;
}

Status WinSingleInstance::start() {
  mutex_ = CreateMutexW(nullptr, FALSE, mutex_name_.c_str());
  if (!mutex_)
    return fail(Code::system, "could not register the instance: " + error_text(GetLastError()));
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex_);
    mutex_ = nullptr;
    HWND target = FindWindowW(class_name_.c_str(), nullptr);
    role_ = target ? hand_over(target) : Role::kAlone;
    return {};
  }

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = class_name_.c_str();
  if (!RegisterClassExW(&wc)) {
    return fail(Code::system,
                "could not register the hand-over window: " + error_text(GetLastError()));
  }
  class_registered_ = true;
  // A hidden top-level window (not message-only, so that FindWindowW finds it).
  window_ = CreateWindowExW(WS_EX_TOOLWINDOW, class_name_.c_str(), class_name_.c_str(), WS_POPUP, 0,
                            0, 0, 0, nullptr, nullptr, wc.hInstance, this);
  if (!window_) {
    return fail(Code::system,
                "could not create the hand-over window: " + error_text(GetLastError()));
  }
  role_ = Role::kFirst;
  return {};
}

}  // namespace

}  // namespace tevara::platform::windows

namespace tevara::platform {

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(std::string_view identifier,
                                                                const std::filesystem::path&) {
  auto instance = std::make_unique<windows::WinSingleInstance>(identifier);
  if (Status started = instance->start(); !started) return started.error();
  return std::unique_ptr<SingleInstance>(std::move(instance));
}

}  // namespace tevara::platform
