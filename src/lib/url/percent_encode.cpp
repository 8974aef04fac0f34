// The percent-encode sets, percent-encoding and percent-decoding, and the
// application/x-www-form-urlencoded parser.
#include "lib/url/internal.h"

namespace tevara::url {

// Returns -1 for a character that is not a hexadecimal digit, which is_ascii_hex_digit and
// percent_decode rely on.
int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text, so a cut-off "%4" or an invalid "%zz" is copied
    // unchanged.
    const int high = i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
    const int low = high >= 0 ? hex_digit_value(text[i + 2]) : -1;
    if (text[i] == '%' && low >= 0) {
      out += static_cast<char>(high * 16 + low);
      // Skips the two digits, and decoded output is not scanned again: "%2541" becomes "%41".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

FormFields parse_form_urlencoded(std::string_view text) {
  const auto decode = [](std::string_view part) {
    // Plus signs become spaces before decoding, so that an encoded "%2B" still yields a real plus.
    std::string spaced(part);
    for (char& c : spaced) {
      if (c == '+') c = ' ';
    }
    return to_well_formed_utf8(percent_decode(spaced));
  };
  FormFields out;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    // Only the first "=" splits: "a=b=c" gives the value "b=c", and a bare "a" gives an empty
    // value.
    std::string value = eq == std::string_view::npos ? std::string() : decode(piece.substr(eq + 1));
    // A repeated name keeps its last value, so "a=1&a=2" leaves "2".
    out.insert_or_assign(decode(piece.substr(0, eq)), std::move(value));
  }
  return out;
}

}  // namespace tevara::url

namespace tevara::url::detail {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

// The sets build on each other from query to path to userinfo to component, so a character added
// to one also joins those after it. The fragment set stands apart: it has the backtick but not
// "#".
bool in_encode_set(unsigned char c, EncodeSet set) {
  // C0 control percent-encode set: C0 controls and every code point above "~".
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kSpecialQuery:
      return in_encode_set(c, EncodeSet::kQuery) || c == '\'';
    case EncodeSet::kPath:
      return in_encode_set(c, EncodeSet::kQuery) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::kUserinfo:
      // The range from "[" to "^" also covers the backslash and "]".
      return in_encode_set(c, EncodeSet::kPath) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
    case EncodeSet::kComponent:
      // The range from "$" to "&" includes "%", so only this set encodes existing escapes again.
      // The others leave "%20" as it is.
      return in_encode_set(c, EncodeSet::kUserinfo) || (c >= '$' && c <= '&') || c == '+' ||
             c == ',';
  }
  return true;
}

void percent_encode(std::string_view text, EncodeSet set, std::string& out) {
  for (char ch : text) {
    // The unsigned cast keeps the table indexes within 0 to 15 for bytes above 0x7F. The two bytes
    // of "é" become "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    if (in_encode_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  percent_encode(text, set, out);
  return out;
}

}  // namespace tevara::url::detail
