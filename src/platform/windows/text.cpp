#include "platform/windows/text.h"

#include <cstdio>

#include "lib/utf16.h"

namespace tevara::platform::windows {

std::wstring wide(std::string_view utf8) {
  std::u16string text = utf8_to_utf16(utf8);
  return std::wstring(text.begin(), text.end());
}

std::string narrow(std::wstring_view utf16) {
  std::u16string text(utf16.begin(), utf16.end());
  return utf16_to_utf8(text);
}

std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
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

std::string hresult_text(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

}  // namespace tevara::platform::windows
