#include "spooler/codes.h"

#include <cassert>

namespace tevara::spooler {
namespace {

constexpr CodeRow kCodes[] = {
    {Code::bad_request, "bad_request", Retry::stop, "the bridge could not read the receipt image"},
    {Code::no_printer, "no_printer", Retry::stop,
     "no printer was named and the system has no default printer"},
    {Code::printer_unavailable, "printer_unavailable", Retry::same_key,
     "the printer cannot be reached"},
    {Code::print_failed, "print_failed", Retry::same_key, "the print job could not be sent"},
    {Code::paper_out, "paper_out", Retry::same_key, "the printer is out of paper"},
    {Code::cover_open, "cover_open", Retry::same_key, "the printer's cover is open"},
    {Code::paper_jam, "paper_jam", Retry::same_key, "the printer's paper is jammed"},
    {Code::printer_offline, "printer_offline", Retry::same_key,
     "the printer is off or not connected"},
    {Code::printer_paused, "printer_paused", Retry::same_key, "the printer's queue is paused"},
    {Code::printer_error, "printer_error", Retry::same_key, "the printer reports an error"},
    {Code::job_held, "job_held", Retry::same_key,
     "the job is held in the queue and waits for a person to release it"},
    {Code::job_canceled, "job_canceled", Retry::fresh, "the job was cancelled"},
    {Code::job_aborted, "job_aborted", Retry::fresh, "the printer or the spooler gave up the job"},
    {Code::job_timeout, "job_timeout", Retry::same_key,
     "the job has not finished printing yet; it stays queued"},
    {Code::job_unknown, "job_unknown", Retry::stop,
     "the spooler no longer knows this job: look at the printer before printing again"},
    {Code::key_conflict, "key_conflict", Retry::stop,
     "this key was already used for another request"},
};

}  // namespace

std::span<const CodeRow> code_table() {
  return kCodes;
}

const CodeRow& row_of(Code code) {
  const auto index = static_cast<std::size_t>(code);
  assert(index < std::size(kCodes) && kCodes[index].code == code);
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

std::string_view retry_word(Retry retry) {
  switch (retry) {
    case Retry::same_key:
      return "same key";
    case Retry::fresh:
      return "fresh";
    case Retry::stop:
      return "stop";
  }
  return "stop";
}

}  // namespace tevara::spooler
