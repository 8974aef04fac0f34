// Where a system DLL comes from when the shell looks up one of its functions,
// with a DLL of the same name planted beside this program (dll_search_test.sh):
//   dll_search_probe.exe ours   the file that holds the function the shell's
//                               dynamic_symbol finds, and whether the system
//                               has the LOAD_LIBRARY_SEARCH_* flags
//   dll_search_probe.exe bare   the same for a load by bare name (the search
//                               order a planted DLL relies on); a process of
//                               its own, since a loaded module of the same
//                               name would answer a bare name
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/windows/dynamic_symbol.h"

namespace {

std::string module_of(const void* address) {
  HMODULE module = nullptr;
  if (address == nullptr || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                    GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                                static_cast<LPCWSTR>(address), &module)) {
    return "none";
  }
  char path[MAX_PATH] = {};
  GetModuleFileNameA(module, path, MAX_PATH);
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  using Fn = HRESULT(WINAPI*)(int);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "ours") {
    const Fn ours =
        tevara::platform::windows::dynamic_symbol<Fn>(L"shcore.dll", "SetProcessDpiAwareness");
    std::printf("ours %s\n", module_of(reinterpret_cast<const void*>(ours)).c_str());
    std::printf("search-flags %d\n", tevara::platform::windows::has_search_flags() ? 1 : 0);
    return 0;
  }
  if (mode == "bare") {
    HMODULE bare = LoadLibraryW(L"shcore.dll");
    const void* fn =
        bare ? reinterpret_cast<const void*>(GetProcAddress(bare, "SetProcessDpiAwareness"))
             : nullptr;
    std::printf("bare %s\n", module_of(fn).c_str());
    return 0;
  }
  std::printf("usage: dll_search_probe ours|bare\n");
  return 2;
}
