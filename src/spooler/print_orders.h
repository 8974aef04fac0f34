// What makes a print job's bytes, apart from sending them: a receipt's
// pixels (or the stream encoded from them as they arrived), the drawer's
// pulse, a label's text; and the order's printer, key and wait, as a page
// names them in a query or the print_receipt command in its headers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "escpos/receipt_options.h"
#include "lib/result.h"

namespace tevara::spooler {

// The document name of every job; a job with a key is called
// "<kJobName> <key>", so that it can be found again by its key.
inline constexpr char kJobName[] = "Tevara receipt";

// The longest wait for a job's outcome.
inline constexpr std::chrono::seconds kMaxJobWait{60};

// A key is 1 to 64 visible ASCII characters (no space, no controls).
bool is_valid_key(std::string_view key);

// The names a caller gives the receipt's size and options, the printer, the
// key and the wait (an empty name: the caller has no such option).
struct OrderNames {
  escpos::ReceiptOptionNames receipt;
  std::string_view printer, key, wait;
};
// The bridge's "/print" and "/drawer": in the query.
inline constexpr OrderNames kQueryOrderNames = {
    {"width", "height", "threshold", "cut", "drawer", "compact"}, "printer", "key", "wait"};
// The print_receipt command: in "x-" request headers, without key or wait.
inline constexpr OrderNames kHeaderOrderNames = {
    {"x-width", "x-height", "x-threshold", "x-cut", "x-drawer", "x-compact"}, "x-printer", "", ""};

// One order. A receipt carries its pixels (`body`) or the stream encoded from
// them as they arrived (`stream`); a drawer order only opens the drawer; a
// label carries its text (`body`) in the language its "lang" option names.
// `option` gives the named values (see OrderNames).
struct ReceiptOrder {
  enum class Kind { receipt, drawer, label };
  Kind kind = Kind::receipt;
  std::span<const std::uint8_t> body;
  std::optional<std::span<const std::uint8_t>> stream;
  OrderNames names = kQueryOrderNames;
  escpos::OptionLookup option;
};

// A job of any kind, ready for the print service: its bytes, where it goes,
// and what identifies its request for the key rule.
struct PrintJob {
  ReceiptOrder::Kind kind = ReceiptOrder::Kind::receipt;
  // The printer named (trimmed of white space); none: the default printer.
  std::optional<std::string> printer;
  std::optional<std::string> key;
  std::optional<std::chrono::seconds> wait;
  std::string language;  // a label's: "zpl", "tspl", "epl"
  // With a key, the request as the key rule compares it: kind, printer,
  // options and a digest of the bytes, as 64 hex digits.
  std::string fingerprint;

  std::span<const std::uint8_t> bytes() const {
    return stream ? *stream : std::span<const std::uint8_t>(encoded);
  }
  // An answer names the job when the order had a key or a wait.
  bool names_job() const { return key || wait; }

  std::vector<std::uint8_t> encoded;                    // the bytes when made here
  std::optional<std::span<const std::uint8_t>> stream;  // the order's own, when it had them
};

// Reads an order: the key and the wait, the bytes, the printer. Failures:
// bad_request (an unusable size, pixels that do not fit it, a bad wait or
// key; a label whose language is not "zpl", "tspl" or "epl", or that is not
// text of at most 256 KiB), label_refused (a label command that would change
// the printer's stored settings for good: nothing is sent).
Result<PrintJob> read_order(const ReceiptOrder& order);

}  // namespace tevara::spooler
