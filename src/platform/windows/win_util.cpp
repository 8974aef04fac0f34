/*
 * Wraps Win32 calls that report lengths, buffers and failures in differing ways, and turns them
 * into standard strings, paths and optionals. Text crosses between UTF-8 and UTF-16 through wide
 * and narrow. Where a function returns an optional, an empty one stands for failure, and the Win32
 * error code is not passed on.
 */
#include "platform/windows/win_util.h"

#include <shlobj.h>

#include <system_error>
#include <vector>

#include "lib/manifest.h"
#include "lib/utf16.h"

namespace tevara::platform::windows {

std::wstring wide(std::string_view utf8) {
  std::u16string text = utf8_to_utf16(utf8);
  // Copies unit by unit, which keeps surrogate pairs intact because wchar_t is 16 bits wide on
  // Windows.
  return std::wstring(text.begin(), text.end());
}

std::string narrow(std::wstring_view utf16) {
  std::u16string text(utf16.begin(), utf16.end());
  return utf16_to_utf8(text);
}

std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores a new buffer's address through the cast pointer, to be
  // released with LocalFree. IGNORE_INSERTS leaves placeholders such as %1 in the text, as there
  // are no arguments to fill them.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (n != 0 && buffer) text.assign(buffer, n);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) return "Windows error " + std::to_string(code);
  return narrow(text);
}

std::optional<std::filesystem::path> executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    // A cut-off path returns exactly the buffer size, so only a smaller count is complete. The
    // buffer doubles from 260 up to 33280 units, and a path that fills even that gives up.
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::filesystem::path> temp_folder() {
  using GetTempPath2WFn = DWORD(WINAPI*)(DWORD, LPWSTR);
  auto get_temp_path =
      module_function<GetTempPath2WFn>(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W");
  wchar_t buffer[MAX_PATH + 2];
  DWORD n =
      get_temp_path ? get_temp_path(MAX_PATH + 1, buffer) : GetTempPathW(MAX_PATH + 1, buffer);
  // On success the count leaves out the NUL; a count above the size passed in is the room needed,
  // with nothing usable in the buffer.
  if (n == 0 || n > MAX_PATH + 1) return std::nullopt;
  return std::filesystem::path(std::wstring(buffer, n));
}

std::optional<std::wstring> environment_variable(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name, value.data(), n);
  // For the value abc the first call returns 4 and this one 3. A count that is not smaller means
  // the value grew in between. A variable set to empty text gives 1, then 0, and so counts as
  // missing.
  if (n == 0 || n >= value.size()) return std::nullopt;
  value.resize(n);
  return value;
}

int show_message_box(const startup::Dialog& dialog) {
  return MessageBoxW(nullptr, wide(dialog.text).c_str(), wide(startup::kCaption).c_str(),
                     dialog.style);
}

std::optional<std::filesystem::path> web_engine_user_data_folder() {
  PWSTR local = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local);
  if (FAILED(hr) || !local) {
    if (local) CoTaskMemFree(local);
    return std::nullopt;
  }
  std::filesystem::path folder = std::filesystem::path(local) / wide(manifest().identifier);
  // The path above holds its own copy, so the shell's string can be released before the folder is
  // made.
  CoTaskMemFree(local);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::nullopt;
  return folder;
}

HICON load_app_icon() {
  int cx = GetSystemMetrics(SM_CXICON);
  int cy = GetSystemMetrics(SM_CYICON);
  if (cx < 1) cx = 32;
  if (cy < 1) cy = 32;
  // Loaded without LR_SHARED, so the caller owns the icon and releases it with DestroyIcon.
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kAppIconId),
                                       IMAGE_ICON, cx, cy, LR_DEFAULTCOLOR));
}

}  // namespace tevara::platform::windows
