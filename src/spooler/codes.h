// The print feature's failure codes: one enum, and the one table of the
// words pages see for them with what a page should do next. Every list of
// these codes elsewhere (the client's types and messages, the READMEs, the
// demo shop) is checked against this table by a test.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace tevara::spooler {

enum class Code {
  bad_request,
  no_printer,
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
  key_conflict,
};

// What a page does after a failure with this code.
enum class Retry {
  same_key,  // retry with the same key: it never prints twice
  fresh,     // the receipt did not and will not print: a new key prints it
  stop,      // a retry cannot help: mend the request or ask a person
};

struct CodeRow {
  Code code;
  std::string_view word;  // the code as pages see it
  Retry retry;
  std::string_view sentence;  // what the cashier is told (the client's message)
};

std::span<const CodeRow> code_table();
std::string_view word_of(Code code);
const CodeRow& row_of(Code code);
std::optional<Code> code_named(std::string_view word);
std::string_view retry_word(Retry retry);  // "same key", "fresh", "stop"

}  // namespace tevara::spooler
