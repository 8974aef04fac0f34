// UTF-8 <-> UTF-16 conversion for texts that cross the Windows API.
#pragma once

#include <string>
#include <string_view>

namespace tevara {

// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// Invalid UTF-8 sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace tevara
