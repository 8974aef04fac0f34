// Small helpers around the Win32 API shared by the Windows platform layer.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/startup_checks.h"

namespace tevara::platform::windows {

// A function of a loaded module, looked up at run time; nullptr when absent.
template <class Fn>
Fn module_function(HMODULE module, const char* name) {
  if (!module) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's message for a Win32 error code, without the final line break.
std::string error_text(DWORD code);

// The full path of the running executable (GetModuleFileNameW), any length.
std::optional<std::filesystem::path> executable_path();

// The user's temporary folder: GetTempPath2W where the system has it
// (Windows 11, recent Windows 10), else GetTempPathW.
std::optional<std::filesystem::path> temp_folder();

// The value of an environment variable of the process.
std::optional<std::wstring> environment_variable(const wchar_t* name);

// MessageBoxW with no owner window and the caption "تيفارا"; the dialog's style
// already holds MB_RIGHT | MB_RTLREADING. Returns the button pressed.
int show_message_box(const startup::Dialog& dialog);

// The web engine's user data folder: the local application-data known folder
// (FOLDERID_LocalAppData) joined with the application identifier, created
// when missing. nullopt when the folder cannot be determined or made.
std::optional<std::filesystem::path> web_engine_user_data_folder();

// The icon group of the executable's resources.
inline constexpr int kAppIconId = 32512;

// The default window icon: the group 32512 at the system's standard icon size
// (SM_CXICON by SM_CYICON, 32 for a dimension reported below 1); nullptr when
// the executable has no such icon.
HICON load_app_icon();

}  // namespace tevara::platform::windows
