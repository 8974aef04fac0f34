// IPv4 addresses: the number forms (decimal, 0x hexadecimal, 0 octal), the
// shortened forms ("127.1") and the "ends in a number" rule for domains.
#include <cstdint>
#include <vector>

#include "lib/url/internal.h"

namespace tevara::url::detail {
namespace {

// Anything above this cannot be part of a valid address; parsing saturates
// here so that long inputs cannot overflow.
constexpr std::uint64_t kTooBig = std::uint64_t{1} << 40;

// The result has at least one part, so callers may use back() unchecked: "" gives one empty part
// and "1." gives "1" and "". The parts are views into `input` and must not outlive it.
std::vector<std::string_view> split_on_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// The IPv4 number parser; nullopt on failure.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // The "0x" test must precede the octal one, since both begin with "0". The size test keeps a
  // lone "0" decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // Only a bare "0x" arrives here empty, and it counts as zero.
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit;
    if (is_ascii_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = static_cast<unsigned>(ascii_lower(c) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    // Refuses 8 and 9 in octal, so "08" fails.
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    // Clamping after each digit keeps the next product below 2^45, and a clamped value stays above
    // the largest limit parse_ipv4 tests, 2^32.
    if (value > kTooBig) value = kTooBig;
  }
  return value;
}

}  // namespace

bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_on_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    // "09" counts as a number here although parse_ipv4_number refuses it as octal.
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  // One trailing dot is allowed. Any other empty part, as in "1..2", makes parse_ipv4_number fail.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::size_t n = numbers.size();
  // The last number fills all bytes the earlier parts leave, 5 - n of them. For "127.1", n is 2,
  // so it must be below 2^24. With n from 1 to 4 the shift stays between 8 and 32.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - n)))) return std::nullopt;
  std::uint64_t address = numbers.back();
  // Earlier parts take the top bytes in order: "127.1" gives (127 << 24) + 1, which is 0x7F000001.
  for (std::size_t i = 0; i + 1 < n; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out += '.';
  }
  return out;
}

}  // namespace tevara::url::detail
