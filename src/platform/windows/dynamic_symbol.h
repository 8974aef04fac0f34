// Functions of system DLLs that not every supported Windows version has,
// looked up at run time (GetProcAddress) with the caller's function type.
// System DLLs are loaded from the system folder only, never by the search
// order that puts the executable's own folder and the current folder first.
#pragma once

#include <windows.h>

#include <string>

#ifdef TEVARA_WINDOWS7_LOOKUPS
#include <cstring>
#include <set>
#endif

namespace tevara::platform::windows {

#ifdef TEVARA_WINDOWS7_LOOKUPS
// A test build's switch (never the shipped executable's): the functions that
// Windows 7 SP1 lacks are not found, so that the Windows 7 branch of each
// look-up runs under Wine, which has them whatever version it reports. The
// names refused are kept for the test to read.
inline std::set<std::string>& windows7_refused() {
  static std::set<std::string> refused;
  return refused;
}
inline bool newer_than_windows7(const char* name) {
  for (const char* newer :
       {"GetSystemTimePreciseAsFileTime", "GetTempPath2W", "SetProcessDpiAwarenessContext",
        "SetProcessDpiAwareness", "GetDpiForWindow", "GetDpiForMonitor",
        "EnableNonClientDpiScaling", "AdjustWindowRectExForDpi", "AddDllDirectory"}) {
    if (std::strcmp(name, newer) == 0) {
      windows7_refused().insert(name);
      return true;
    }
  }
  return false;
}
#endif

// `name` in `module`; nullptr when the module is null or has no such function.
template <class Fn>
Fn dynamic_symbol(HMODULE module, const char* name) {
  if (!module) return nullptr;
#ifdef TEVARA_WINDOWS7_LOOKUPS
  if (newer_than_windows7(name)) return nullptr;
#endif
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Whether LoadLibraryExW understands the LOAD_LIBRARY_SEARCH_* flags: as
// Microsoft documents, where kernel32 has AddDllDirectory (Windows 8 and
// later, and Windows 7 with KB2533623). A Windows 7 without that update fails
// every load that passes one.
using AddDllDirectoryFn = void*(WINAPI*)(const wchar_t*);
inline bool has_search_flags() {
  static const bool has = dynamic_symbol<AddDllDirectoryFn>(GetModuleHandleW(L"kernel32.dll"),
                                                            "AddDllDirectory") != nullptr;
  return has;
}

// The system DLL `module` ("user32.dll"), by its full path in the system
// folder (GetSystemDirectoryW): the loaded one when the process has it, else
// loaded now, its own dependencies from the system folder too
// (LOAD_LIBRARY_SEARCH_SYSTEM32 where supported, else the search that starts
// in the DLL's own folder). Null when it cannot be loaded.
inline HMODULE system_module(const wchar_t* module) {
  wchar_t folder[MAX_PATH];
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  const std::wstring path = std::wstring(folder, n) + L"\\" + module;
  if (HMODULE loaded = GetModuleHandleW(path.c_str())) return loaded;
  if (has_search_flags()) {
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// `name` in the system DLL `module` ("user32.dll"), from the system folder.
template <class Fn>
Fn dynamic_symbol(const wchar_t* module, const char* name) {
  return dynamic_symbol<Fn>(system_module(module), name);
}

}  // namespace tevara::platform::windows
