// Stands in for tevara-desktop.exe in the setup tests: appends its raw command
// line (after the program path) and its parsed arguments, as UTF-8, to
// C:\tevara-setup-test\started.txt. With the first argument "--hold" it then
// keeps a window of the shell's class open until it gets WM_CLOSE, and
// records "closed".
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

void record(const std::string& line) {
  CreateDirectoryW(L"C:\\tevara-setup-test", nullptr);
  if (FILE* f = _wfopen(L"C:\\tevara-setup-test\\started.txt", L"ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

// The command line after the program path, as CommandLineToArgvW splits it.
std::wstring after_program(const wchar_t* line) {
  const wchar_t* p = line;
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  while (*p == L' ' || *p == L'\t') ++p;
  return p;
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_CLOSE) {
    record("closed\n");
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  const wchar_t* line = GetCommandLineW();
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(line, &count);
  std::string text = "line=" + utf8(after_program(line).c_str()) + "\n";
  for (int i = 1; i < count; ++i) text += "arg=" + utf8(argv[i]) + "\n";
  record(text);
  const bool hold = count > 1 && std::wstring(argv[1]) == L"--hold";
  LocalFree(argv);
  if (!hold) return 0;

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  wc.lpszClassName = L"TevaraWebViewWindow";
  RegisterClassExW(&wc);
  CreateWindowExW(0, wc.lpszClassName, L"Tevara", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                  nullptr, instance, nullptr);
  record("holding\n");
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
