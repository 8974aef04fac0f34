#include "spooler/job_watch.h"

namespace tevara::spooler {

JobWatch::Verdict JobWatch::look(const JobCondition& job,
                                 const std::optional<PrinterCondition>& printer,
                                 Clock::time_point now) {
  if (is_final(job)) return {true, final_failure(job)};
  const std::optional<Code> blocked =
      blocking_failure(printer.value_or(PrinterCondition{"ready", {}}), job);
  if (!blocked) {
    blocked_code_.reset();
  } else if (blocked != blocked_code_) {
    blocked_code_ = blocked;
    blocked_since_ = now;
  }
  if (blocked_code_ && now - blocked_since_ >= kBlockedFor) return {true, *blocked_code_};
  if (now >= deadline_) return {true, Code::job_timeout};
  return {};
}

}  // namespace tevara::spooler
