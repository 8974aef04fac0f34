// UTS #46 ToASCII for domains with non-ASCII code points or "xn--" labels.
//
// libidn2 does the mapping, normalisation, validity checks and Punycode. The
// URL Standard does not apply the STD3 ASCII rules here (it checks its own
// forbidden domain code points afterwards), so they are off.
#include <cstdlib>
#include <vector>

#include "lib/url/internal.h"

#ifndef _WIN32
#include <idn2.h>
#else
#include <windows.h>
#endif

namespace tevara::url::detail {

#ifndef _WIN32

namespace {

std::optional<std::string> idn2_ascii(const std::string& input, int flags) {
  char* output = nullptr;
  const int rc = idn2_to_ascii_8z(input.c_str(), &output, flags);
  if (rc != IDN2_OK) {
    idn2_free(output);
    return std::nullopt;
  }
  std::string result(output);
  idn2_free(output);
  return ascii_lowercase(result);
}

// The deviation characters, whose treatment is the only difference between
// transitional and non-transitional processing: ß, ς, ZWNJ, ZWJ (and ẞ,
// which maps to ß).
bool has_deviation_character(std::string_view text) {
  for (std::string_view deviation : {"\xC3\x9F", "\xCF\x82", "\xE2\x80\x8C", "\xE2\x80\x8D",
                                     "\xE1\xBA\x9E"}) {
    if (text.find(deviation) != std::string_view::npos) return true;
  }
  return false;
}

// Labels end at "." and at the three dots that UTS #46 maps to it.
std::vector<std::string> split_labels(std::string_view domain) {
  std::vector<std::string> labels(1);
  for (std::size_t i = 0; i < domain.size();) {
    std::size_t dot_length = 0;
    if (domain[i] == '.') {
      dot_length = 1;
    } else {
      for (std::string_view dot : {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"}) {
        if (domain.substr(i).starts_with(dot)) dot_length = dot.size();
      }
    }
    if (dot_length > 0) {
      labels.emplace_back();
      i += dot_length;
    } else {
      labels.back() += domain[i++];
    }
  }
  return labels;
}

}  // namespace

// libidn2's non-transitional mode also applies the IDNA2008 code point rules,
// which refuse symbols that UTS #46 accepts (U+2603 SNOWMAN, emoji). Its
// transitional mode checks UTS #46 validity instead but maps the deviation
// characters away. So: non-transitional first; when that refuses, the
// transitional result stands for every label without a deviation character,
// which is exactly where the two modes agree.
std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  const std::string input(domain);
  if (input.find('\0') != std::string::npos) return std::nullopt;
  if (auto result = idn2_ascii(input, IDN2_NONTRANSITIONAL)) return result;
  if (!has_deviation_character(input)) return idn2_ascii(input, IDN2_TRANSITIONAL);
  std::string result;
  bool first = true;
  for (const std::string& label : split_labels(input)) {
    if (!first) result += '.';
    first = false;
    if (label.empty()) continue;
    auto converted = idn2_ascii(
        label, has_deviation_character(label) ? IDN2_NONTRANSITIONAL : IDN2_TRANSITIONAL);
    if (!converted) return std::nullopt;
    result += *converted;
  }
  return result;
}

#else

// Windows: IdnToAscii of the system (IDNA2008 with the UTS #46 mapping).
std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  if (domain.empty() || domain.size() > 0x7FFF || domain.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const int size = static_cast<int>(domain.size());
  int wide_length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, domain.data(), size,
                                        nullptr, 0);
  if (wide_length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, domain.data(), size, wide.data(),
                      wide_length);
  int ascii_length = IdnToAscii(0, wide.data(), wide_length, nullptr, 0);
  if (ascii_length <= 0) return std::nullopt;
  std::wstring ascii(static_cast<std::size_t>(ascii_length), L'\0');
  if (IdnToAscii(0, wide.data(), wide_length, ascii.data(), ascii_length) <=
      0) {
    return std::nullopt;
  }
  std::string result;
  for (wchar_t c : ascii) {
    if (c > 0x7F) return std::nullopt;
    result += static_cast<char>(c);
  }
  return ascii_lowercase(result);
}

#endif

}  // namespace tevara::url::detail
