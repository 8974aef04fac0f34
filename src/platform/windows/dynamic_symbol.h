// Functions of system DLLs that not every supported Windows version has,
// looked up at run time (GetProcAddress) with the caller's function type.
#pragma once

#include <windows.h>

namespace tevara::platform::windows {

// `name` in `module`; nullptr when the module is null or has no such function.
template <class Fn>
Fn dynamic_symbol(HMODULE module, const char* name) {
  if (!module) return nullptr;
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
