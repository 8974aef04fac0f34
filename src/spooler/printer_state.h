// The rules of the print feature on printer and job words
// (lib/printer_words.h): when a job has ended and how, and what keeps a
// waiting job from printing.
#pragma once

#include <optional>

#include "lib/codes.h"
#include "lib/printer_words.h"

namespace tevara::spooler {

// A job as the spooler lists it, or "gone" once it no longer does.
JobCondition describe_job(const std::optional<JobCondition>& job);

// True for "completed", "canceled", "aborted", "deleted" and "gone".
bool is_final(const JobCondition& job);

// The failure of a job that has ended (nothing when it printed):
// job_canceled, job_aborted, job_deleted (deleted from the queue before it
// printed), or job_unknown for a job that is gone: whether it printed
// cannot be told (a spooler that forgets a job once printed forgets one
// deleted alike).
std::optional<Code> final_failure(const JobCondition& job);

// Why a job waiting for this printer cannot print (paper_out, cover_open,
// paper_jam, printer_offline, printer_paused, printer_error, job_held);
// nothing when it can.
std::optional<Code> blocking_failure(const PrinterCondition& printer, const JobCondition& job);

}  // namespace tevara::spooler
