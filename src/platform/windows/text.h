// Text across the Win32 API: UTF-8 and UTF-16, and the system's words for a
// failure.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace tevara::platform::windows {

// UTF-8 <-> UTF-16; invalid input becomes U+FFFD.
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's message for a Win32 error code, without the final line break.
std::string error_text(DWORD code);

// "0x80070002"
std::string hresult_text(HRESULT result);

}  // namespace tevara::platform::windows
