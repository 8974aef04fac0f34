// Where things are on this machine: the known folders, the temporary folder,
// the running executable, the process's environment.
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace tevara::platform::windows {

// A known folder of the user (FOLDERID_RoamingAppData ...), as it is
// (SHGetKnownFolderPath with KF_FLAG_DEFAULT).
Result<std::filesystem::path> known_folder(REFKNOWNFOLDERID id);

// The web engine's user data folder: the local application-data known folder
// joined with the application identifier, created when missing. nullopt when
// the folder cannot be determined or made.
std::optional<std::filesystem::path> web_engine_user_data_folder(std::string_view identifier);

// The user's temporary folder: GetTempPath2W where the system has it
// (Windows 11, recent Windows 10), else GetTempPathW.
std::optional<std::filesystem::path> temp_folder();

// The full path of the running executable (GetModuleFileNameW), any length.
std::optional<std::filesystem::path> executable_path();

// The value of an environment variable of the process.
std::optional<std::wstring> environment_variable(const wchar_t* name);

}  // namespace tevara::platform::windows
