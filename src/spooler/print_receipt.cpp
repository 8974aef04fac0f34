#include "spooler/print_receipt.h"

#include <algorithm>
#include <limits>

#include "escpos/escpos.h"

namespace tevara::spooler {
namespace {

// A header counts only when its value is visible ASCII (space to tilde) and
// tabs; any other value is treated as if the header were absent.
std::optional<std::string> readable_header(const HeaderLookup& header, std::string_view name) {
  std::optional<std::string> value = header ? header(name) : std::nullopt;
  if (!value) return std::nullopt;
  const bool readable = std::all_of(value->begin(), value->end(),
                                    [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
  if (!readable) return std::nullopt;
  return value;
}

// Decimal digits with at most one leading "+", no larger than `max`.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint64_t> read_size(const HeaderLookup& header, std::string_view name) {
  const std::optional<std::string> value = readable_header(header, name);
  if (!value) return std::nullopt;
  return parse_decimal(*value, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace

Status print_receipt(std::span<const std::uint8_t> body, bool body_is_binary,
                     const HeaderLookup& header, Spooler& spooler) {
  if (!body_is_binary) return fail("bad_request");

  escpos::ReceiptOptions options;
  if (const std::optional<std::string> cut = readable_header(header, "x-cut")) {
    options.cut = *cut == "1";
  }
  if (const std::optional<std::string> drawer = readable_header(header, "x-drawer")) {
    options.drawer = *drawer == "1";
  }
  if (const std::optional<std::string> threshold = readable_header(header, "x-threshold")) {
    if (const std::optional<std::uint64_t> value = parse_decimal(*threshold, 255)) {
      options.threshold = static_cast<std::uint8_t>(*value);
    }
  }

  const std::optional<std::uint64_t> width = read_size(header, "x-width");
  if (!width) return fail("bad_request");
  const std::optional<std::uint64_t> height = read_size(header, "x-height");
  if (!height) return fail("bad_request");

  Result<escpos::Bytes> stream = escpos::encode_receipt(*width, *height, body, options);
  if (!stream) return fail(stream.error());

  return spooler.print_raw(readable_header(header, "x-printer"), stream.value());
}

}  // namespace tevara::spooler
