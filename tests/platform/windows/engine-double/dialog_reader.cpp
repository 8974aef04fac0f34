// Reads the shell's message box from outside, as a user sees it: waits up to
// SECONDS for a dialog (class #32770) captioned "تيفارا", prints its text as
// UTF-8 and, HOLD_MS later (time for a screenshot), presses OK. Exit status
// 1 when none appeared.
//
//   dialog_reader.exe SECONDS [HOLD_MS]
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

HWND found = nullptr;

BOOL CALLBACK find_dialog(HWND window, LPARAM) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  wchar_t caption[64] = {};
  GetWindowTextW(window, caption, 64);
  if (std::wcscmp(name, L"#32770") == 0 && std::wcscmp(caption, L"تيفارا") == 0 &&
      IsWindowVisible(window)) {
    found = window;
    return FALSE;
  }
  return TRUE;
}

std::wstring text;

BOOL CALLBACK read_static(HWND child, LPARAM) {
  wchar_t name[64] = {};
  GetClassNameW(child, name, 64);
  if (_wcsicmp(name, L"Static") == 0) {
    wchar_t buffer[4096] = {};
    GetWindowTextW(child, buffer, 4096);
    if (buffer[0]) {
      if (!text.empty()) text += L"\n";
      text += buffer;
    }
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const int seconds = argc > 1 ? _wtoi(argv[1]) : 60;
  for (int i = 0; i < seconds * 10 && !found; ++i) {
    EnumWindows(find_dialog, 0);
    if (!found) Sleep(100);
  }
  if (!found) return 1;
  Sleep(300);
  EnumChildWindows(found, read_static, 0);
  const std::string out = utf8(text);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  if (argc > 2) Sleep(static_cast<DWORD>(_wtoi(argv[2])));
  PostMessageW(found, WM_COMMAND, IDOK, 0);
  return 0;
}
