// The query string of a request target, decoded.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tevara::bridge {

// Splits at "&", skips empty pieces, splits each at its first "=" and decodes
// both halves ("+" is a space, "%XY" with two hex digits is that byte, any
// other "%" stays; then every invalid UTF-8 sequence becomes U+FFFD); a later
// pair of the same name replaces an earlier one.
std::map<std::string, std::string> parse_query(std::string_view query);

}  // namespace tevara::bridge
