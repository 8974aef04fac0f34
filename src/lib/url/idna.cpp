// UTS #46 ToASCII for domains with non-ASCII code points or "xn--" labels.
//
// libidn2 does the mapping, normalisation, validity checks and Punycode. The
// URL Standard does not apply the STD3 ASCII rules here (it checks its own
// forbidden domain code points afterwards), so they are off.
#include <cstdlib>
#include <vector>

#include "lib/url/internal.h"

#include <idn2.h>

namespace tevara::url::detail {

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
  for (std::string_view deviation :
       {"\xC3\x9F", "\xCF\x82", "\xE2\x80\x8C", "\xE2\x80\x8D", "\xE1\xBA\x9E"}) {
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
// which refuse symbols that UTS #46 accepts (U+2603 SNOWMAN, emoji), and it
// limits the whole name to 255 bytes, which the URL Standard does not. Its
// transitional mode checks UTS #46 validity instead but maps the deviation
// characters away. So each label goes through non-transitional processing,
// and when that refuses it, a label without a deviation character, where the
// two modes agree, through transitional processing.
std::optional<std::string> uts46_to_ascii(std::string_view domain) {
  const std::string input(domain);
  if (input.find('\0') != std::string::npos) return std::nullopt;
  std::string result;
  bool first = true;
  for (const std::string& label : split_labels(input)) {
    if (!first) result += '.';
    first = false;
    if (label.empty()) continue;
    std::optional<std::string> converted = idn2_ascii(label, IDN2_NONTRANSITIONAL);
    if (!converted && !has_deviation_character(label)) {
      converted = idn2_ascii(label, IDN2_TRANSITIONAL);
    }
    if (!converted) return std::nullopt;
    result += *converted;
  }
  return result;
}

}  // namespace tevara::url::detail
