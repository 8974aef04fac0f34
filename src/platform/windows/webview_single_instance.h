// One running instance per Windows logon, keyed on the application
// identifier: a named mutex in the session's namespace registers the first
// instance, which keeps a hidden message-only hand-over window titled with the
// identifier. A later start finds the window, lets its process take the
// foreground, hands over its working folder and command line (WM_COPYDATA,
// waiting at most 10 s) and ends. A registration without a reachable
// hand-over window lets the later start run on as an ordinary instance.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "lib/result.h"

namespace tevara::platform::win {

class SingleInstance {
 public:
  enum class Role {
    kFirst,       // registered; hand-overs arrive through the hidden window
    kHandedOver,  // another instance took over; this process should end
    kAlone        // registered elsewhere, but no hand-over window was found
  };

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  static Result<std::unique_ptr<SingleInstance>> acquire(const std::wstring& identifier);

  // Runs on this thread, from its message loop, for every hand-over a later
  // start makes to this (first) instance.
  void on_handover(std::function<void()> callback) { on_handover_ = std::move(callback); }

  Role role() const { return role_; }
  HWND handover_window() const { return window_; }

  // The data a later start hands over: its working folder, a NUL, and its
  // command line.
  static std::wstring handover_data();

 private:
  SingleInstance() = default;
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  Role role_ = Role::kAlone;
  HANDLE mutex_ = nullptr;
  HWND window_ = nullptr;
  std::function<void()> on_handover_;
};

}  // namespace tevara::platform::win
