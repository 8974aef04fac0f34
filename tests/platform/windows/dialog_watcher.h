// Finds the shell's message boxes of this process, reads their text and
// presses a button, from a second thread, while the code under test waits in
// MessageBoxW.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tevara::testing {

class DialogWatcher {
 public:
  // `button`: the control id to press (IDOK, IDYES, IDNO).
  explicit DialogWatcher(int button) : button_(button), thread_([this] { run(); }) {}
  ~DialogWatcher() { stop(); }

  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Texts of the dialogs seen, in order.
  const std::vector<std::wstring>& texts() const { return texts_; }
  const std::vector<std::wstring>& captions() const { return captions_; }
  // Window styles of each dialog's text control.
  const std::vector<DWORD>& text_styles() const { return text_styles_; }
  const std::vector<DWORD>& text_ex_styles() const { return text_ex_styles_; }

 private:
  struct Found {
    HWND hwnd = nullptr;
  };
  static BOOL CALLBACK find(HWND hwnd, LPARAM param) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    wchar_t cls[64] = {};
    GetClassNameW(hwnd, cls, 64);
    if (pid == GetCurrentProcessId() && std::wstring(cls) == L"#32770" && IsWindowVisible(hwnd)) {
      reinterpret_cast<Found*>(param)->hwnd = hwnd;
      return FALSE;
    }
    return TRUE;
  }

  void run() {
    // Bounded: gives up after two minutes.
    for (int i = 0; i < 2400 && !done_; ++i) {
      Found found;
      EnumWindows(find, reinterpret_cast<LPARAM>(&found));
      if (found.hwnd && found.hwnd != last_) {
        wchar_t caption[256] = {};
        GetWindowTextW(found.hwnd, caption, 256);
        wchar_t text[4096] = {};
        GetDlgItemTextW(found.hwnd, 0xFFFF, text, 4096);  // the message box's text control
        HWND text_control = GetDlgItem(found.hwnd, 0xFFFF);
        text_styles_.push_back(static_cast<DWORD>(GetWindowLongPtrW(text_control, GWL_STYLE)));
        text_ex_styles_.push_back(static_cast<DWORD>(GetWindowLongPtrW(text_control, GWL_EXSTYLE)));
        captions_.push_back(caption);
        texts_.push_back(text);
        last_ = found.hwnd;
        PostMessageW(found.hwnd, WM_COMMAND, MAKEWPARAM(button_, BN_CLICKED), 0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  int button_;
  std::atomic<bool> done_{false};
  HWND last_ = nullptr;
  std::vector<std::wstring> texts_;
  std::vector<std::wstring> captions_;
  std::vector<DWORD> text_styles_;
  std::vector<DWORD> text_ex_styles_;
  std::thread thread_;
};

}  // namespace tevara::testing
