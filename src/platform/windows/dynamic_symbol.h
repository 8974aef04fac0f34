// Functions of system DLLs that not every supported Windows version has,
// looked up at run time (GetProcAddress) with the caller's function type.
#pragma once

#include <windows.h>

#ifdef TEVARA_WINDOWS7_LOOKUPS
#include <cstring>
#include <set>
#include <string>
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
        "EnableNonClientDpiScaling", "AdjustWindowRectExForDpi"}) {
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

// `name` in the system DLL `module` ("user32.dll"), loading it when the
// process has not yet.
template <class Fn>
Fn dynamic_symbol(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  if (!handle) handle = LoadLibraryW(module);
  return dynamic_symbol<Fn>(handle, name);
}

}  // namespace tevara::platform::windows
