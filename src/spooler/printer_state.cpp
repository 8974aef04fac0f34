#include "spooler/printer_state.h"

#include <string_view>
#include <utility>

namespace tevara::spooler {

JobCondition describe_job(const std::optional<JobCondition>& job) {
  if (!job) return {"gone", {}};
  return *job;
}

bool is_final(const JobCondition& job) {
  return job.state == "completed" || job.state == "canceled" || job.state == "aborted" ||
         job.state == "deleted" || job.state == "gone";
}

std::optional<Code> final_failure(const JobCondition& job) {
  if (job.state == "canceled") return Code::job_canceled;
  if (job.state == "aborted") return Code::job_aborted;
  if (job.state == "deleted") return Code::job_deleted;
  if (job.state == "gone") return Code::job_unknown;
  return std::nullopt;
}

std::optional<Code> blocking_failure(const PrinterCondition& printer, const JobCondition& job) {
  if (job.state == "held") return Code::job_held;
  // The most specific reason first: what a person at the printer can fix.
  static constexpr std::pair<std::string_view, Code> kCodes[] = {
      {"paper_out", Code::paper_out},   {"cover_open", Code::cover_open},
      {"paper_jam", Code::paper_jam},   {"offline", Code::printer_offline},
      {"paused", Code::printer_paused},
  };
  for (const auto& [word, code] : kCodes) {
    if (has_reason(printer.reasons, word) || has_reason(job.reasons, word)) return code;
  }
  if (printer.state == "paused") return Code::printer_paused;
  if (printer.state == "offline") return Code::printer_offline;
  if (printer.state == "error") return Code::printer_error;
  for (const std::string& reason : job.reasons) {
    if (stops_printing(reason)) return Code::printer_error;
  }
  return std::nullopt;
}

}  // namespace tevara::spooler
