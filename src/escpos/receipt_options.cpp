#include "escpos/receipt_options.h"

namespace tevara::escpos {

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

Result<ReceiptRequest> read_receipt_request(const ReceiptOptionNames& names,
                                            const OptionLookup& option) {
  ReceiptRequest request;
  ReceiptOptions& options = request.options;
  if (const std::optional<std::string> cut = option(names.cut)) options.cut = *cut == "1";
  if (const std::optional<std::string> drawer = option(names.drawer)) {
    options.drawer = *drawer == "1";
  }
  if (const std::optional<std::string> threshold = option(names.threshold)) {
    options.threshold = static_cast<std::uint8_t>(parse_decimal(*threshold, 255).value_or(160));
  }
  if (const std::optional<std::string> compact = option(names.compact)) {
    options.compact = *compact == "1";
  }

  const std::optional<std::string> width_text = option(names.width);
  const std::optional<std::uint64_t> width = width_text ? parse_decimal(*width_text) : std::nullopt;
  if (!width) return fail(Code::bad_request);
  const std::optional<std::string> height_text = option(names.height);
  const std::optional<std::uint64_t> height =
      height_text ? parse_decimal(*height_text) : std::nullopt;
  if (!height) return fail(Code::bad_request);
  request.width = *width;
  request.height = *height;
  return request;
}

}  // namespace tevara::escpos
