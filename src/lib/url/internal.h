// Building blocks of the URL parser, shared between its source files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/ascii.h"
#include "lib/url/encoding.h"
#include "lib/url/url.h"

namespace tevara::url::detail {

// ---- Code points (utf8.cpp) ----------------------------------------------

bool is_ascii(std::string_view text);
inline bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
inline bool is_ascii_hex_digit(char c) {
  return hex_digit_value(c) >= 0;
}
inline bool is_ascii_alphanumeric(char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}
using ::tevara::ascii_lower;
using ::tevara::ascii_lowercase;
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);

// ---- Percent-encoding (percent_encode.cpp) -------------------------------

enum class EncodeSet {
  kC0Control,
  kFragment,
  kQuery,
  kSpecialQuery,
  kPath,
  kUserinfo,
  kComponent,
};

// Whether the byte `c` (a code point when below 0x80, else part of a UTF-8
// sequence, which every set encodes) belongs to `set`.
bool in_encode_set(unsigned char c, EncodeSet set);
// UTF-8 percent-encode every byte of `text` that is in `set`, appending to `out`.
void percent_encode(std::string_view text, EncodeSet set, std::string& out);
std::string percent_encode(std::string_view text, EncodeSet set);

// ---- Hosts (host.cpp, ipv4.cpp, ipv6.cpp, idna.cpp) ----------------------

bool is_forbidden_host_code_point(char c);
bool is_forbidden_domain_code_point(char c);

// The host parser; `is_opaque` is true for URLs whose scheme is not special.
std::optional<Host> parse_host(std::string_view input, bool is_opaque);
std::optional<Host> parse_opaque_host(std::string_view input);

// Domain to ASCII with beStrict false: UTS #46 ToASCII without hyphen checks
// and without the STD3 rules, then the forbidden domain code points.
std::optional<std::string> domain_to_ascii(std::string_view domain);
// The UTS #46 step alone (idna.cpp); an ASCII domain without "xn--" labels
// never reaches it.
std::optional<std::string> uts46_to_ascii(std::string_view domain);

bool ends_in_a_number(std::string_view domain);
std::optional<std::uint32_t> parse_ipv4(std::string_view input);
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);

// ---- Paths (path.cpp) ----------------------------------------------------

bool is_single_dot_segment(std::string_view segment);
bool is_double_dot_segment(std::string_view segment);
bool is_windows_drive_letter(std::string_view text);
bool is_normalized_windows_drive_letter(std::string_view text);
bool starts_with_windows_drive_letter(std::string_view text);
// Remove the last segment, except a lone normalised drive letter of a file URL.
void shorten_path(std::string_view scheme, std::vector<std::string>& path);

// ---- Schemes (url.cpp) ---------------------------------------------------

bool is_special_scheme(std::string_view scheme);

}  // namespace tevara::url::detail
