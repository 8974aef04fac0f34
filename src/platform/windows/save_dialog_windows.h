// The common Save dialog of comdlg32 (as on Windows 7), for the shell's own
// files and the shop's downloads alike.
#pragma once

#include <windows.h>

#include <string>

namespace tevara::platform::windows {

// The dialog owned by `owner` with `title`, the name offered and the folder
// it starts in (empty: the dialog's own choice); it asks before replacing a
// file. The chosen path, or empty when the user cancels.
std::wstring save_file_dialog(HWND owner, const std::wstring& title, const std::wstring& name,
                              const std::wstring& folder);

}  // namespace tevara::platform::windows
