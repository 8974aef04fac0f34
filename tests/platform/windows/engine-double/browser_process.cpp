// The runtime double's browser process: msedgewebview2.exe at the root of the
// fixed runtime folder, started by the double with its environment. It holds
// its own file open (as the real engine's processes hold theirs) until the
// double's quit event is set, then takes a moment to end, as a browser process
// does when its last web view has closed, and says so in the double's log.
// With "1" it never ends by itself.
//
//   msedgewebview2.exe QUIT_EVENT_NAME LINGER(0|1)
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  HANDLE held =
      CreateFileW(self, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 3;
  if (std::wcscmp(argv[2], L"1") == 0) {
    Sleep(INFINITE);
  }
  HANDLE quit = OpenEventW(SYNCHRONIZE, FALSE, argv[1]);
  if (quit) WaitForSingleObject(quit, INFINITE);
  Sleep(1500);
  CloseHandle(held);
  // The double's log (inherited with the environment) records the end.
  wchar_t log[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"TEVARA_ENGINE_LOG", log, MAX_PATH) > 0) {
    HANDLE out = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, 0, nullptr);
    if (out != INVALID_HANDLE_VALUE) {
      const char line[] = "{\"event\":\"browser_process_ended\"}\n";
      DWORD written = 0;
      WriteFile(out, line, sizeof line - 1, &written, nullptr);
      CloseHandle(out);
    }
  }
  return 0;
}
