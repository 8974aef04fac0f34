#include "spooler/print_orders.h"

#include <sodium.h>

#include <charconv>

#include "escpos/escpos.h"
#include "lib/label_commands.h"
#include "spooler/printer_name.h"

namespace tevara::spooler {
namespace {

// The fingerprint of a request: its kind, printer, options and a digest of
// the bytes it prints, as 64 hex digits. Journalled keys hold it, so it
// never changes for a request that a page may repeat after an update.
std::string fingerprint(const ReceiptOrder& order, const std::optional<std::string>& printer,
                        std::span<const std::uint8_t> stream) {
  std::string head = order.kind == ReceiptOrder::Kind::drawer  ? "drawer"
                     : order.kind == ReceiptOrder::Kind::label ? "label"
                                                               : "print";
  head += '\0';
  head += printer ? "=" + *printer : std::string("default");
  if (order.kind == ReceiptOrder::Kind::label)
    head += std::string(1, '\0') + "lang=" + order.option("lang").value_or("");
  if (order.kind == ReceiptOrder::Kind::receipt) {
    const escpos::ReceiptOptionNames& n = order.names.receipt;
    for (const std::string_view name :
         {n.width, n.height, n.threshold, n.cut, n.drawer, n.compact}) {
      head += '\0';
      head += name;
      if (const std::optional<std::string> value = order.option(name)) head += "=" + *value;
    }
  }
  if (sodium_init() < 0) return {};
  unsigned char body[crypto_generichash_BYTES];
  crypto_generichash(body, sizeof body, stream.data(), stream.size(), nullptr, 0);
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(head.data()),
                            head.size() + 1);  // with the terminating NUL
  crypto_generichash_update(&state, body, sizeof body);
  unsigned char out[crypto_generichash_BYTES];
  crypto_generichash_final(&state, out, sizeof out);
  char hex[crypto_generichash_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, out, sizeof out);
  return hex;
}

std::optional<std::chrono::seconds> parse_wait(std::string_view text) {
  unsigned seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || text.size() > 2 || error != std::errc() || end != text.data() + text.size() ||
      seconds > kMaxJobWait.count())
    return std::nullopt;
  return std::chrono::seconds(seconds);
}

}  // namespace

bool is_valid_key(std::string_view key) {
  if (key.empty() || key.size() > 64) return false;
  for (const char c : key) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

Result<PrintJob> read_order(const ReceiptOrder& order) {
  const OrderNames& names = order.names;
  const auto named = [&](std::string_view name) -> std::optional<std::string> {
    if (name.empty() || !order.option) return std::nullopt;
    return order.option(name);
  };
  PrintJob job;
  job.kind = order.kind;
  // 1. The key and the wait.
  job.key = named(names.key);
  if (const std::optional<std::string> text = named(names.wait)) {
    job.wait = parse_wait(*text);
    if (!job.wait) return fail(Code::bad_request, "a wait that is not 0 to 60 seconds");
  }
  if (job.key && !is_valid_key(*job.key))
    return fail(Code::bad_request, "a key that is not 1 to 64 visible characters");

  // 2. The bytes.
  if (order.kind == ReceiptOrder::Kind::drawer) {
    job.encoded = escpos::drawer_only_stream();
  } else if (order.kind == ReceiptOrder::Kind::label) {
    // The label's own text, screened before anything is sent or journalled.
    const std::optional<LabelLanguage> language = label_language_named(named("lang").value_or(""));
    if (!language) return fail(Code::bad_request, "a label language that is not zpl, tspl or epl");
    const std::string_view text(reinterpret_cast<const char*>(order.body.data()),
                                order.body.size());
    if (Status screened = screen_label(*language, text); !screened) return screened.error();
    job.language = std::string(label_language_word(*language));
    job.stream = order.body;
  } else if (order.stream) {
    job.stream = order.stream;
  } else {
    const Result<escpos::ReceiptRequest> request =
        escpos::read_receipt_request(names.receipt, order.option);
    if (!request) return request.error();
    Result<escpos::Bytes> made =
        escpos::encode_receipt(request->width, request->height, order.body, request->options);
    if (!made) return made.error();
    job.encoded = std::move(*made);
  }
  // 3. The printer.
  if (std::optional<std::string> printer = named(names.printer))
    job.printer = chosen_printer_name(printer_name_text(*printer));
  if (job.key) job.fingerprint = fingerprint(order, job.printer, job.bytes());
  return job;
}

}  // namespace tevara::spooler
