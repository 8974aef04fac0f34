// The Windows backend of platform/single_instance.h: a named mutex in the
// session's Local namespace registers the first instance, and a hidden
// top-level window of a class named after the identifier receives later
// starts' hand-over (their working folder and arguments, by WM_COPYDATA) on
// the thread that created it. The names and the hand-over's format.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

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

// Marks hand-over data in WM_COPYDATA.
inline constexpr ULONG_PTR kHandoverTag = 0x54564831;  // "TVH1"

}  // namespace tevara::platform::windows
