// The size and options of a receipt as a page sends them, by the names of
// the caller's transport.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "escpos/escpos.h"
#include "lib/result.h"

namespace tevara::escpos {

// Decimal digits with at most one leading "+", no larger than `max`; nothing
// for an empty value, a lone "+", a sign, spaces, letters or an overflow.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max = UINT64_MAX);

// The names a caller gives the size and the options (each transport's own
// names are its reader's business: see spooler::OrderNames).
struct ReceiptOptionNames {
  std::string_view width, height, threshold, cut, drawer, compact;
};

// The value of a named option, when the caller has one.
using OptionLookup = std::function<std::optional<std::string>(std::string_view name)>;

struct ReceiptRequest {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  ReceiptOptions options;
};

// Reads, in this order: cut (true unless present and not "1"), drawer and
// compact (true only for "1"), threshold (0 to 255; anything else is 160),
// then width and height. A missing or unusable size is "bad_request" and
// ends the reading; whether the sizes fit the pixels is the encoder's check.
Result<ReceiptRequest> read_receipt_request(const ReceiptOptionNames& names,
                                            const OptionLookup& option);

}  // namespace tevara::escpos
