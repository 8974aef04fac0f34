#include "spooler/print_receipt.h"

#include <algorithm>

#include "escpos/escpos.h"
#include "lib/url/encoding.h"

namespace tevara::spooler {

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

std::string printer_name_text(std::string_view value) {
  return url::to_well_formed_utf8(value);
}

Status print_receipt_core(std::span<const std::uint8_t> pixels, const ReceiptOptionNames& names,
                          const OptionLookup& option, const RawPrinter& print_raw) {
  escpos::ReceiptOptions options;
  if (const std::optional<std::string> cut = option(names.cut)) options.cut = *cut == "1";
  if (const std::optional<std::string> drawer = option(names.drawer)) {
    options.drawer = *drawer == "1";
  }
  if (const std::optional<std::string> threshold = option(names.threshold)) {
    options.threshold = static_cast<std::uint8_t>(parse_decimal(*threshold, 255).value_or(160));
  }

  const std::optional<std::string> width_text = option(names.width);
  const std::optional<std::uint64_t> width = width_text ? parse_decimal(*width_text) : std::nullopt;
  if (!width) return fail("bad_request");
  const std::optional<std::string> height_text = option(names.height);
  const std::optional<std::uint64_t> height =
      height_text ? parse_decimal(*height_text) : std::nullopt;
  if (!height) return fail("bad_request");

  Result<escpos::Bytes> stream = escpos::encode_receipt(*width, *height, pixels, options);
  if (!stream) return fail(stream.error());

  std::optional<std::string> printer = option(names.printer);
  if (printer) printer = printer_name_text(*printer);
  return print_raw(printer, stream.value());
}

Status print_receipt(std::span<const std::uint8_t> body, bool body_is_binary,
                     const HeaderLookup& header, Spooler& spooler) {
  if (!body_is_binary) return fail("bad_request");
  // Size and option headers count only as visible ASCII and tabs; any other
  // value is as if the header were absent. The printer name is text.
  const auto option = [&](std::string_view name) -> std::optional<std::string> {
    std::optional<std::string> value = header ? header(name) : std::nullopt;
    if (!value || name == kHeaderOptionNames.printer) return value;
    const bool readable = std::all_of(value->begin(), value->end(),
                                      [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
    if (!readable) return std::nullopt;
    return value;
  };
  const auto print_raw = [&](const std::optional<std::string>& printer,
                             std::span<const std::uint8_t> bytes) {
    return spooler.print_raw(printer, bytes);
  };
  return print_receipt_core(body, kHeaderOptionNames, option, print_raw);
}

}  // namespace tevara::spooler
