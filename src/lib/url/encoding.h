// The text encodings of addresses, for every module that reads them: hex
// digits, percent-decoding, well-formed UTF-8 and the
// application/x-www-form-urlencoded query of a request.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tevara::url {

// The value of an ASCII hex digit ("0"-"9", "a"-"f", "A"-"F"), else -1.
int hex_digit_value(char c);

// "%XY" with two hex digits becomes that byte; any other "%" stays as it is.
// The result is bytes: read it with to_well_formed_utf8 where text is meant.
std::string percent_decode(std::string_view text);

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
bool is_well_formed_utf8(std::string_view text);

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD (one per
// maximal ill-formed subpart), the way a string of the web platform reaches
// the parser as a scalar-value string.
std::string to_well_formed_utf8(std::string_view text);

// The name/value pairs of an application/x-www-form-urlencoded text (a
// query without its "?"): split at "&", empty pieces skipped, each split at
// its first "=", "+" read as a space, percent-decoded and read as UTF-8 with
// U+FFFD for ill-formed bytes. A later pair of a name replaces an earlier one.
using FormFields = std::map<std::string, std::string, std::less<>>;
FormFields parse_form_urlencoded(std::string_view text);

}  // namespace tevara::url
