#include "lib/codes.h"

#include <cassert>

namespace tevara {
namespace {

constexpr Retry kSameKey = Retry::same_key;
constexpr Retry kFresh = Retry::fresh;
constexpr Retry kStop = Retry::stop;

constexpr CodeRow kCodes[] = {
    {Code::system, "system", 0, kStop, "the system reported a failure"},

    {Code::forbidden, "forbidden", 403, kStop,
     "the bridge refused the request: wrong origin or token"},
    {Code::not_found, "not_found", 404, kStop, "the bridge has no such endpoint"},
    {Code::method_not_allowed, "method_not_allowed", 405, kStop,
     "the bridge does not allow this method"},
    {Code::too_large, "too_large", 413, kStop,
     "the request's body is larger than the bridge accepts (8 MiB of receipt pixels, 256 KiB of "
     "label text)"},
    {Code::bad_request, "bad_request", 400, kStop,
     "the bridge could not read the request: a parameter or the body is not what the endpoint "
     "takes"},

    {Code::no_update, "no_update", 409, kStop, "no update of Tevara Desktop is ready to install"},
    {Code::update_failed, "update_failed", 409, kStop,
     "the update of Tevara Desktop could not be installed"},

    {Code::no_printer, "no_printer", 502, kStop,
     "no printer was named and the system has no default printer"},
    {Code::no_such_printer, "no_such_printer", 404, kStop,
     "no printer of that name is set up on this till"},
    {Code::printer_unavailable, "printer_unavailable", 502, kSameKey,
     "the printer cannot be reached"},
    {Code::print_failed, "print_failed", 502, kSameKey, "the print job could not be sent"},
    {Code::paper_out, "paper_out", 502, kSameKey, "the printer is out of paper"},
    {Code::cover_open, "cover_open", 502, kSameKey, "the printer's cover is open"},
    {Code::paper_jam, "paper_jam", 502, kSameKey, "the printer's paper is jammed"},
    {Code::printer_offline, "printer_offline", 502, kSameKey,
     "the printer is off or not connected"},
    {Code::printer_paused, "printer_paused", 502, kSameKey, "the printer's queue is paused"},
    {Code::printer_error, "printer_error", 502, kSameKey, "the printer reports an error"},
    {Code::job_held, "job_held", 502, kSameKey,
     "the job is held in the queue and waits for a person to release it"},
    {Code::job_canceled, "job_canceled", 502, kFresh, "the job was cancelled"},
    {Code::job_aborted, "job_aborted", 502, kFresh, "the printer or the spooler gave up the job"},
    {Code::job_timeout, "job_timeout", 504, kSameKey,
     "the job has not finished printing yet; it stays queued"},
    {Code::job_unknown, "job_unknown", 404, kStop,
     "the spooler no longer knows this job: look at the printer before printing again"},
    {Code::job_deleted, "job_deleted", 502, kStop,
     "the job was deleted from the printer's queue before it printed: ask the cashier whether to "
     "print it again"},
    {Code::key_conflict, "key_conflict", 409, kStop,
     "this key was already used for another request"},
    {Code::key_not_recorded, "key_not_recorded", 500, kStop,
     "the till cannot record this receipt, so it did not print it: check that the disk has room "
     "and that Tevara Desktop may write to its data folder"},
    {Code::journal_damaged, "journal_damaged", 503, kStop,
     "the till's record of printed receipts was damaged: look at the printer for this receipt; "
     "the till prints to it again within ten minutes"},
    {Code::not_label_printer, "not_label_printer", 409, kStop,
     "that printer does not print labels"},
    {Code::not_receipt_printer, "not_receipt_printer", 409, kStop,
     "that printer prints labels, not receipts"},
    {Code::label_refused, "label_refused", 400, kStop,
     "the label would change the printer's stored settings; nothing was printed"},

    {Code::path_refused, "path_refused", 400, kStop,
     "the path is not a path on the shop's own server; nothing was opened"},
    {Code::screen_unknown, "screen_unknown", 404, kStop,
     "no monitor has that id now; nothing was opened"},
    {Code::no_second_screen, "no_second_screen", 409, kStop,
     "the till has no monitor besides the cashier's; nothing was opened"},
    {Code::screen_in_use, "screen_in_use", 409, kStop,
     "that monitor shows the shop's own window; nothing was opened"},
    {Code::state_too_large, "state_too_large", 413, kStop,
     "the customer screen's state is over 64 KiB; nothing was sent"},
    {Code::display_closed, "display_closed", 409, kStop,
     "no customer window is open; nothing was sent"},
    {Code::display_failed, "display_failed", 502, kFresh,
     "the customer window could not be opened, or the shell is ending"},

    {Code::no_such_display, "no_such_display", 404, kStop,
     "no pole display of that name is set up on this till"},
    {Code::display_unavailable, "display_unavailable", 502, kFresh,
     "the pole display cannot be reached"},
    {Code::text_not_displayable, "text_not_displayable", 422, kStop,
     "the pole display cannot show some of the text: its code page has no such character"},

    {Code::device_unavailable, "device_unavailable", 0, kStop, "the device cannot be reached"},
    {Code::device_timeout, "device_timeout", 0, kStop, "the device did not answer in time"},

    {Code::no_such_scale, "no_such_scale", 404, kStop,
     "no scale of that name is set up on this till"},
    {Code::scale_unavailable, "scale_unavailable", 502, kFresh,
     "the scale cannot be reached or does not answer"},
    {Code::scale_unstable, "scale_unstable", 504, kFresh,
     "the weight did not settle in time; weigh again once the load is still"},
    {Code::scale_error, "scale_error", 502, kFresh,
     "the scale reports a problem: over its capacity, under zero or moving"},
    {Code::scale_unsupported, "scale_unsupported", 409, kStop,
     "this scale's protocol has no such command"},

    {Code::empty, "empty", 0, kStop, "no server address was given"},
    {Code::invalid, "invalid", 0, kStop, "the server address is not one the shell accepts"},
    {Code::not_secure, "not_secure", 0, kStop,
     "the server address uses http for a host that is not this computer"},
    {Code::unreadable, "unreadable", 0, kStop, "the settings file cannot be read"},
    {Code::no_such_report, "no_such_report", 0, kStop,
     "that crash report is no longer kept on this computer"},

    {Code::no_port, "no_port", 0, kStop, "no port of the bridge's range is free"},

    {Code::cancelled, "cancelled", 0, kStop, "the transfer was cancelled"},
    {Code::slot_unusable, "slot_unusable", 0, kStop, "the pending update slot is unusable"},
    {Code::bad_current_version, "bad_current_version", 0, kStop,
     "the shell's own version is not a semantic version"},
    {Code::bad_endpoint, "bad_endpoint", 0, kStop, "the update address is not usable"},
    {Code::release_not_found, "release_not_found", 0, kStop, "no release manifest was found"},
    {Code::invalid_manifest, "invalid_manifest", 0, kStop, "the release manifest is not valid"},
    {Code::no_platform_entry, "no_platform_entry", 0, kStop,
     "the release manifest has no entry for this system"},
    {Code::unknown_installer_kind, "unknown_installer_kind", 0, kStop,
     "the installer's kind is not known"},
    {Code::installer_for_another_system, "installer_for_another_system", 0, kStop,
     "the installer is for another system"},
    {Code::no_package_tool, "no_package_tool", 0, kStop, "the package tool cannot be found"},
    {Code::bad_archive, "bad_archive", 0, kStop, "the installer archive cannot be read"},
    {Code::no_installer_in_archive, "no_installer_in_archive", 0, kStop,
     "the installer archive holds no installer"},
    {Code::signature_unavailable, "signature_unavailable", 0, kStop,
     "signatures cannot be checked on this system"},
    {Code::bad_public_key, "bad_public_key", 0, kStop, "the release key is not a minisign key"},
    {Code::bad_signature_encoding, "bad_signature_encoding", 0, kStop,
     "the signature is not a minisign signature"},
    {Code::wrong_key, "wrong_key", 0, kStop, "the signature was made with another key"},
    {Code::signature_mismatch, "signature_mismatch", 0, kStop,
     "the signature does not match the file"},
    {Code::unsigned_version, "unsigned_version", 0, kStop, "the signature names no version"},
    {Code::signed_version_mismatch, "signed_version_mismatch", 0, kStop,
     "the signature names another version"},

    {Code::unsupported_path, "unsupported_path", 0, kStop,
     "this processor cannot run that raster path"},
};

constexpr bool in_enum_order() {
  for (std::size_t i = 0; i < std::size(kCodes); ++i)
    if (static_cast<std::size_t>(kCodes[i].code) != i) return false;
  return true;
}
static_assert(in_enum_order(), "the code table is in the enum's order");
static_assert(std::size(kCodes) == static_cast<std::size_t>(Code::unsupported_path) + 1,
              "every code has a row");

}  // namespace

std::span<const CodeRow> code_table() {
  return kCodes;
}

const CodeRow& row_of(Code code) {
  const auto index = static_cast<std::size_t>(code);
  assert(index < std::size(kCodes));
  return kCodes[index];
}

std::string_view word_of(Code code) {
  return row_of(code).word;
}

std::optional<Code> code_named(std::string_view word) {
  for (const CodeRow& row : kCodes)
    if (row.word == word) return row.code;
  return std::nullopt;
}

std::uint16_t http_status_of(Code code) {
  return row_of(code).status;
}

std::string_view retry_text(Retry retry) {
  switch (retry) {
    case Retry::same_key:
      return "retry with the key";
    case Retry::fresh:
      return "retry fresh";
    case Retry::stop:
      return "stop";
  }
  return "stop";
}

std::string_view retry_value(Retry retry) {
  switch (retry) {
    case Retry::same_key:
      return "same_key";
    case Retry::fresh:
      return "fresh";
    case Retry::stop:
      return "stop";
  }
  return "stop";
}

}  // namespace tevara
