/*
 * Turns version text into three numbers and two identifier lists, writes it back as text, and
 * orders versions. parse_version cuts the text from its end, build metadata first, then
 * pre-release, then the three numbers, and gives nullopt at the first broken rule. Identifiers
 * stay text, so their digits have no size limit, and the comparison functions work on that text
 * directly. compare_precedence ignores build metadata; compare adds it as the last tie-break.
 */
#include "updater/semver.h"

#include <algorithm>

namespace tevara::updater {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Also true for empty text, so parse_number tests for that first and parse_identifiers refuses
// empty identifiers.
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), is_digit);
}

// A numeric identifier: "0" or digits without a leading zero, within 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as unsigned overflow would wrap silently. With value
    // 1844674407370955161 a digit 5 passes and gives exactly UINT64_MAX, while a digit 6 is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Splits `text` at dots into identifiers; each must be non-empty and made of
// [0-9A-Za-z-]. Pre-release identifiers that are numeric may not have leading zeros.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view text, bool pre_release) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view id =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Empty text, a trailing dot and two dots in a row each give an empty identifier, so "1.0.0-"
    // and "1.0.0-a..b" are refused.
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) return std::nullopt;
    if (pre_release && all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  // Leading zeros (possible in build metadata) do not change the value.
  while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
  while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
  // Without leading zeros the longer number is the greater, and equal lengths compare as text. No
  // conversion means no overflow: "9" is below "10" by its length.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_num = all_digits(a);
  const bool b_num = all_digits(b);
  if (a_num && b_num) return compare_numbers(a, b);
  if (a_num) return std::strong_ordering::less;
  if (b_num) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;  // ASCII order
}

std::strong_ordering compare_lists(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  // Equal up to the end of the shorter list, so the longer one is greater: "alpha" is below
  // "alpha.1".
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) {
    if (!out.empty()) out += '.';
    out += id;
  }
  return out;
}

}  // namespace

std::string Version::to_string() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + join(pre_release);
  if (!build.empty()) out += "+" + join(build);
  return out;
}

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  // Build metadata must go first because it may contain "-": in "1.0.0+a-b" the dash would
  // otherwise be taken for the start of a pre-release.
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // The first dash is the separator; later ones belong to the identifiers, so "1.0.0-a-b" has the
  // pre-release "a-b".
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  std::uint64_t* const parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = text.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    const auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *parts[i] = *number;
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  return v;
}

std::optional<Version> parse_release_version(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  return parse_version(text);
}

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major <=> b.major;
  if (a.minor != b.minor) return a.minor <=> b.minor;
  if (a.patch != b.patch) return a.patch <=> b.patch;
  // A version with a pre-release is below the same version without one.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // true orders above false, so 1.0.0 is above 1.0.0-rc, and two versions without a pre-release
    // are equal.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  return compare_lists(a.pre_release, b.pre_release);
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = compare_precedence(a, b); c != 0) return c;
  // Reached only at equal precedence: 1.0.0+2 is below 1.0.0+10, and they are not equal under
  // operator== either.
  return compare_lists(a.build, b.build);
}

}  // namespace tevara::updater
