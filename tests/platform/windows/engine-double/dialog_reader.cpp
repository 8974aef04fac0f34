// Reads the shell's message box from outside, as a user sees it: waits up to
// SECONDS for a dialog (class #32770) captioned CAPTION ("تيفارا" unless
// given), prints its text as UTF-8 and, HOLD_MS later (time for a
// screenshot), presses BUTTON (ok, cancel, yes or no; ok unless given).
// With FILE_NAME, types it into the dialog's text field first (a Save
// dialog's file name, the shell's prompt box's answer). Exit status 1 when none appeared.
//
//   dialog_reader.exe SECONDS [HOLD_MS [BUTTON [CAPTION [FILE_NAME]]]]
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
std::wstring wanted_caption = L"تيفارا";

BOOL CALLBACK find_dialog(HWND window, LPARAM) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  wchar_t caption[64] = {};
  GetWindowTextW(window, caption, 64);
  if (std::wcscmp(name, L"#32770") == 0 && wanted_caption == caption && IsWindowVisible(window)) {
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
  const std::wstring button = argc > 3 ? argv[3] : L"ok";
  if (argc > 4) wanted_caption = argv[4];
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
  if (argc > 5) {
    // The file name field of the common Save dialog: the combo box cmb13
    // (whose edit takes the text), else the edit edt1 (also the field of the
    // shell's prompt box).
    HWND field = GetDlgItem(found, 0x47c);
    if (!field || !IsWindowVisible(field)) field = GetDlgItem(found, 0x480);
    if (!field) return 2;
    SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(argv[5]));
    Sleep(200);
  }
  const int id = button == L"cancel" ? IDCANCEL
                 : button == L"yes"  ? IDYES
                 : button == L"no"   ? IDNO
                                     : IDOK;
  PostMessageW(found, WM_COMMAND, id, 0);
  return 0;
}
