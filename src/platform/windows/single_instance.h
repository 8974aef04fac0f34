// One running instance per Windows logon, keyed on the application
// identifier: a named mutex in the session's Local namespace registers the
// first instance, and a hidden top-level window of a class named after the
// identifier receives later starts' hand-over (their working folder and
// arguments, by WM_COPYDATA) on the thread that created it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace tevara::platform::windows {

// "Local\app.tevara.desktop.single-instance"
std::wstring single_instance_mutex_name(std::string_view identifier);
// "app.tevara.desktop.handover": the hand-over window's class (and title).
std::wstring handover_window_class(std::string_view identifier);

struct Handover {
  std::wstring working_folder;
  std::vector<std::wstring> arguments;
};

// The WM_COPYDATA payload: the working folder and every argument, each
// followed by a NUL (UTF-16).
std::wstring encode_handover(const Handover& handover);
Handover decode_handover(std::wstring_view payload);

class SingleInstance {
 public:
  enum class Role {
    kFirst,       // registered; the hand-over window is up
    kHandedOver,  // another instance took the hand-over: end with exit status 0
    kAlone,       // another instance is registered but has no hand-over window: run on
  };
  using Callback = std::function<void(const Handover&)>;

  // The callback runs on the thread that calls start(), from its message loop.
  SingleInstance(std::string_view identifier, Callback on_handover);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Registers this process, or hands over to the running instance (waiting at
  // most 10,000 ms for it to take the data).
  Result<Role> start();

  HWND handover_window() const { return window_; }

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

  std::wstring mutex_name_;
  std::wstring class_name_;
  Callback on_handover_;
  HANDLE mutex_ = nullptr;
  HWND window_ = nullptr;
  bool class_registered_ = false;
};

// Marks hand-over data in WM_COPYDATA.
inline constexpr ULONG_PTR kHandoverTag = 0x54564831;  // "TVH1"
inline constexpr UINT kHandoverTimeoutMs = 10000;

}  // namespace tevara::platform::windows
