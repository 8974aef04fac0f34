// One receipt core for both ways a page prints: the bridge's "/print" (options
// from the decoded query) and the print_receipt command (options from the
// call's request headers). Options -> ESC/POS encoder -> raw spooler job.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "escpos/receipt_options.h"
#include "lib/result.h"
#include "spooler/spooler.h"

namespace tevara::spooler {

// The value of a named option, when the caller has one.
using OptionLookup = escpos::OptionLookup;
// Where the encoded stream goes: Spooler::print_raw or a bridge host's.
using RawPrinter =
    std::function<Status(const std::optional<std::string>& printer, std::span<const std::uint8_t>)>;

// The names a caller gives the receipt's size and options, and the printer.
struct ReceiptOptionNames {
  escpos::ReceiptOptionNames receipt;
  std::string_view printer;
};
inline constexpr ReceiptOptionNames kQueryOptionNames = {escpos::kQueryReceiptOptionNames,
                                                         "printer"};
inline constexpr ReceiptOptionNames kHeaderOptionNames = {escpos::kHeaderReceiptOptionNames,
                                                          "x-printer"};

// The printer name as a page sent it: well-formed UTF-8 (each invalid
// sequence becomes U+FFFD), any characters, trimmed later by print_raw. A
// name that names no printer fails there; it never falls back to the default.
std::string printer_name_text(std::string_view value);

// Reads the size and options (escpos::read_receipt_request: a missing or
// unusable size is "bad_request"), encodes the pixels (the encoder's "bad_request"
// passes through) and sends the stream to the named or default printer.
Status print_receipt_core(std::span<const std::uint8_t> pixels, const ReceiptOptionNames& names,
                          const OptionLookup& option, const RawPrinter& print_raw);

// The last step of print_receipt_core, for a stream already encoded (as its
// pixels arrived): sends it to the named or default printer.
Status print_receipt_stream(std::span<const std::uint8_t> stream, const ReceiptOptionNames& names,
                            const OptionLookup& option, const RawPrinter& print_raw);

// The value of a request header of the call, looked up by its lower-case name.
using HeaderLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The print_receipt command: the pixels are the raw body of the call, the
// options its "x-" headers. A size or option header counts only when its value
// is visible ASCII and tabs; "x-printer" is taken as any UTF-8 text. Failures:
// "bad_request" (a body that is not raw binary data, a missing or unusable
// size, pixels that do not fit the size) and those of Spooler::print_raw.
Status print_receipt(std::span<const std::uint8_t> body, bool body_is_binary,
                     const HeaderLookup& header, Spooler& spooler);

}  // namespace tevara::spooler
