#include "spooler/print_receipt.h"

#include <algorithm>

#include "escpos/escpos.h"
#include "lib/url/encoding.h"

namespace tevara::spooler {

std::string printer_name_text(std::string_view value) {
  return url::to_well_formed_utf8(value);
}

Status print_receipt_core(std::span<const std::uint8_t> pixels, const ReceiptOptionNames& names,
                          const OptionLookup& option, const RawPrinter& print_raw) {
  const Result<escpos::ReceiptRequest> request =
      escpos::read_receipt_request(names.receipt, option);
  if (!request) return fail(request.error());

  Result<escpos::Bytes> stream =
      escpos::encode_receipt(request->width, request->height, pixels, request->options);
  if (!stream) return fail(stream.error());
  return print_receipt_stream(stream.value(), names, option, print_raw);
}

Status print_receipt_stream(std::span<const std::uint8_t> stream, const ReceiptOptionNames& names,
                            const OptionLookup& option, const RawPrinter& print_raw) {
  std::optional<std::string> printer = option(names.printer);
  if (printer) printer = printer_name_text(*printer);
  return print_raw(printer, stream);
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
