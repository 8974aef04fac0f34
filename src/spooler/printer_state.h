// The words a page sees for printer and job states, on every system: one
// table from the spooler's own terms (CUPS keywords, winspool status bits)
// to short words, and the rules that choose a state and a failure code.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/codes.h"
#include "platform/print_spooler.h"

namespace tevara::spooler {

// The printer states in the words pages see, the one list of them (the
// client's types, the READMEs and the demo shop are checked against it).
std::span<const std::string_view> printer_state_words();

// A printer state: one of printer_state_words();
// the reasons as words ("paper_out", "cover_open", ...; a system reason
// without a word is "other:<system text>").
struct PrinterCondition {
  std::string state;
  std::vector<std::string> reasons;
  friend bool operator==(const PrinterCondition&, const PrinterCondition&) = default;
};

// A job state: "queued", "held", "printing", "stopped", "completed",
// "canceled", "aborted", or "gone" once the spooler no longer lists it
// (printed and forgotten, or removed); its reasons as words.
struct JobCondition {
  std::string state;
  std::vector<std::string> reasons;
  friend bool operator==(const JobCondition&, const JobCondition&) = default;
};

// One row of the table: a reason word, the CUPS keywords it stands for
// (printer-state-reasons and job-state-reasons, without the -error,
// -warning and -report suffixes), the winspool printer and job status bits,
// and whether a job cannot print while the printer has it.
struct ReasonRow {
  std::string_view word;
  std::span<const std::string_view> cups;
  std::uint32_t printer_bits;
  std::uint32_t job_bits;
  bool stops_printing;
};
std::span<const ReasonRow> reason_table();

PrinterCondition describe_printer(const platform::CupsQueueFacts& facts);
PrinterCondition describe_printer(const platform::WinspoolQueueFacts& facts);
PrinterCondition describe_printer(const platform::QueueFacts& facts);

JobCondition describe_job(const platform::CupsJobFacts& facts);
JobCondition describe_job(const platform::WinspoolJobFacts& facts);
JobCondition describe_job(const std::optional<platform::JobFacts>& facts);

// True for "completed", "canceled", "aborted" and "gone".
bool is_final(const JobCondition& job);

// The failure of a job that has ended (nothing when it printed):
// job_canceled or job_aborted.
std::optional<Code> final_failure(const JobCondition& job);

// Why a job waiting for this printer cannot print (paper_out, cover_open,
// paper_jam, printer_offline, printer_paused, printer_error, job_held);
// nothing when it can.
std::optional<Code> blocking_failure(const PrinterCondition& printer, const JobCondition& job);

}  // namespace tevara::spooler
