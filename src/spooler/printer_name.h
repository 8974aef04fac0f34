// Printer names as pages send them: UTF-8 text, trimmed before use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tevara::spooler {

// True for the code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// The text without Unicode white space at either end. Bytes that are not
// valid UTF-8 are never trimmed.
std::string_view trim_unicode_white_space(std::string_view utf8);

// The trimmed name, or nothing when no name was given or it is blank (the
// default printer is meant then).
std::optional<std::string> chosen_printer_name(const std::optional<std::string>& name);

// The printer name as a page sent it: well-formed UTF-8 (each invalid
// sequence becomes U+FFFD), any characters, trimmed later. A name that names
// no printer fails at the spooler; it never falls back to the default.
std::string printer_name_text(std::string_view value);

}  // namespace tevara::spooler
