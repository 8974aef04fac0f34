/*
 * Decides at start-up whether this process is the first of its logon session, and passes a later
 * start on to that first one. The static acquire runs both sides: it either creates the window
 * that will receive hand-overs, or finds that window in another process and sends to it.
 * window_proc receives what acquire sends, and the two agree on the class name, the tag and the
 * identifier as window title. The object must be destroyed on the thread that called acquire,
 * since a window can only be destroyed by its own thread.
 */
#include "platform/windows/webview_single_instance.h"

namespace tevara::platform::win {
namespace {

constexpr wchar_t kHandoverClass[] = L"TevaraHandoverWindow";
constexpr ULONG_PTR kHandoverTag = 0x54455641;  // "TEVA"
constexpr UINT kHandoverTimeoutMs = 10000;

}  // namespace

SingleInstance::~SingleInstance() {
  if (window_) DestroyWindow(window_);
  if (mutex_) CloseHandle(mutex_);
}

std::wstring SingleInstance::handover_data() {
  std::wstring data;
  const DWORD length = GetCurrentDirectoryW(0, nullptr);
  if (length > 0) {
    data.resize(length);
    // The first call counts the terminating NUL and the second does not: for C:\Work they return 8
    // and 7, so this drops the extra unit.
    data.resize(GetCurrentDirectoryW(length, data.data()));
  }
  data.push_back(L'\0');
  data += GetCommandLineW();
  return data;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(const std::wstring& identifier) {
  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  // "Local\": the namespace of this logon session.
  const std::wstring mutex_name = L"Local\\" + identifier + L".instance";
  // Nobody waits on or owns this mutex; the existence of its name is the registration, which lasts
  // until the last open handle is closed.
  instance->mutex_ = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
  if (!instance->mutex_) {
    return fail("could not register the instance: error " + std::to_string(GetLastError()));
  }
  HINSTANCE module = GetModuleHandleW(nullptr);
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Message-only windows are found only by searching under HWND_MESSAGE.
    HWND first = FindWindowExW(HWND_MESSAGE, nullptr, kHandoverClass, identifier.c_str());
    if (!first) {
      instance->role_ = Role::kAlone;
      return instance;
    }
    DWORD first_process = 0;
    GetWindowThreadProcessId(first, &first_process);
    // Must come before the send, because the first instance runs its callback while the message is
    // being handled.
    AllowSetForegroundWindow(first_process);
    const std::wstring data = handover_data();
    COPYDATASTRUCT copy{};
    copy.dwData = kHandoverTag;
    // The size is in bytes: 7 units of folder, the NUL and 7 units of command line make 15 units,
    // or 30 bytes.
    copy.cbData = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    copy.lpData = const_cast<wchar_t*>(data.data());
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy),
                        SMTO_ABORTIFHUNG | SMTO_BLOCK, kHandoverTimeoutMs, &answer);
    instance->role_ = Role::kHandedOver;
    return instance;
  }

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &SingleInstance::window_proc;
  window_class.hInstance = module;
  window_class.lpszClassName = kHandoverClass;
  // The class stays registered for the life of the process, so a second acquire in the same
  // process may find it there.
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail("could not register the hand-over window: error " + std::to_string(GetLastError()));
  }
  // The window keeps this raw pointer. It stays valid when the unique_ptr is moved to the caller,
  // as the object itself does not move.
  instance->window_ = CreateWindowExW(0, kHandoverClass, identifier.c_str(), 0, 0, 0, 0, 0,
                                      HWND_MESSAGE, nullptr, module, instance.get());
  if (!instance->window_) {
    return fail("could not create the hand-over window: error " + std::to_string(GetLastError()));
  }
  instance->role_ = Role::kFirst;
  return instance;
}

LRESULT CALLBACK SingleInstance::window_proc(HWND hwnd, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (message == WM_COPYDATA) {
    auto* self = reinterpret_cast<SingleInstance*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (!self || !copy || copy->dwData != kHandoverTag) return FALSE;
    // The later start's folder and arguments are taken and ignored.
    if (self->on_handover_) self->on_handover_();
    // Sent only after the callback has returned; the later start is blocked until then or until
    // its time limit.
    return TRUE;
  } else if (message == WM_DESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace tevara::platform::win
