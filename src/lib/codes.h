// Every failure code of the shell, in one enum with one table: the word a
// page or a caller sees, the HTTP status when the bridge answers it, what a
// page does next, and the sentence the cashier is told. The codes the bridge
// answers (a status other than 0) are listed again in the client's types and
// messages, both READMEs and the demo shop: a test checks every copy against
// this table. Codes without a status are the shell's own (the start page's
// commands, the update check, the release check) and never reach a page
// through the bridge.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tevara {

enum class Code : std::uint8_t {
  // A system call or library failed; the error's detail says how. Never a
  // bridge answer: pages see the code of the operation that failed.
  system,

  // The bridge's own.
  forbidden,
  not_found,
  method_not_allowed,
  too_large,
  bad_request,

  // The update endpoints.
  no_update,
  update_failed,

  // Printing: the printer and the spooler.
  no_printer,
  no_such_printer,
  printer_unavailable,
  print_failed,
  paper_out,
  cover_open,
  paper_jam,
  printer_offline,
  printer_paused,
  printer_error,
  job_held,
  job_canceled,
  job_aborted,
  job_timeout,
  job_unknown,
  // winspool: the job was deleted from the queue before it printed.
  job_deleted,
  key_conflict,
  // The keys' journal: a key that cannot be written is not printed; while a
  // damaged journal is mended, a key it may have held cannot be checked at
  // the shop's own printers.
  key_not_recorded,
  journal_damaged,
  // Label printers.
  not_label_printer,
  not_receipt_printer,
  label_refused,

  // The customer's screen.
  path_refused,
  screen_unknown,
  no_second_screen,
  screen_in_use,
  state_too_large,
  display_closed,
  display_failed,

  // Pole displays.
  no_such_display,
  display_unavailable,
  text_not_displayable,

  // Device links (the printing feature answers them as its own codes).
  device_unavailable,
  device_timeout,

  // Scales (devices/scale.h, the rows of devices/scale_routes.h).
  no_such_scale,
  scale_unavailable,
  scale_unstable,
  scale_error,
  scale_unsupported,

  // The start page's commands: server addresses and settings.
  empty,
  invalid,
  not_secure,
  unreadable,
  // The support view: a crash report that is not (any longer) among those kept.
  no_such_report,

  // The bridge's start.
  no_port,

  // The update check and its release check.
  cancelled,
  slot_unusable,
  bad_current_version,
  bad_endpoint,
  release_not_found,
  invalid_manifest,
  no_platform_entry,
  unknown_installer_kind,
  installer_for_another_system,
  no_package_tool,
  bad_archive,
  no_installer_in_archive,
  signature_unavailable,
  bad_public_key,
  bad_signature_encoding,
  wrong_key,
  signature_mismatch,
  unsigned_version,
  signed_version_mismatch,

  // The encoder: a raster path this processor cannot run.
  unsupported_path,
};

// What a page does after a failure with this code.
enum class Retry {
  same_key,  // retry with the same key: it never prints twice
  fresh,     // it did not and will not happen: a new call does it
  stop,      // a retry cannot help: mend the request or ask a person
};

struct CodeRow {
  Code code;
  std::string_view word;
  std::uint16_t status;  // the bridge's HTTP status; 0: never a bridge answer
  Retry retry;
  std::string_view sentence;  // what the cashier is told (the client's message)
};

// Every row, in the enum's order.
std::span<const CodeRow> code_table();
const CodeRow& row_of(Code code);
std::string_view word_of(Code code);
// The code a word names (for tests and for reading what a file recorded).
std::optional<Code> code_named(std::string_view word);
// The bridge's status of a code it answers (0 for the shell's own codes).
std::uint16_t http_status_of(Code code);
// "retry with the key", "retry fresh", "stop": the README's words.
std::string_view retry_text(Retry retry);
// "same_key", "fresh", "stop": the client's values.
std::string_view retry_value(Retry retry);

}  // namespace tevara
