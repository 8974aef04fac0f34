// winspool's terms in the shell's words: a queue's PRINTER_INFO_2 Status and
// Attributes, a job's JOB_INFO_1 Status bits.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "lib/printer_words.h"

namespace tevara::platform {

PrinterCondition winspool_printer_condition(std::uint32_t status, std::uint32_t attributes);
// A job the spooler lists. Marked deleting: "completed" when it had
// printed, else "deleted" (removed before it printed).
JobCondition winspool_job_condition(std::uint32_t status);

// What was seen of a job while it was listed (its status bits and bytes,
// from the spooler's change notifications or a look at the job), which
// tells how it ended once winspool lists it no more: winspool removes a
// printed job as it removes one a person deleted.
struct JobTrail {
  bool printed = false;  // marked printed, or seen printing to its last byte
  bool deleted = false;  // marked deleting before it had printed
  bool failed = false;   // its last status held an error
  bool spooling = true;  // its last status said it was still being spooled
  std::uint32_t bytes_printed = 0;
  std::uint32_t total_bytes = 0;
};
// A status seen (JOB_NOTIFY_FIELD_STATUS, JOB_INFO_1's Status).
void note_job_status(JobTrail& trail, std::uint32_t status);
// Its bytes sent to the printer so far and in all (JOB_NOTIFY_FIELD_BYTES_PRINTED,
// JOB_NOTIFY_FIELD_TOTAL_BYTES).
void note_job_bytes(JobTrail& trail, std::uint32_t bytes_printed, std::uint32_t total_bytes);
// How a job that is no longer listed ended: "completed" (printed), "deleted"
// (deleted before it printed), "aborted" (gone after an error, neither
// printed nor deleted); nothing when what was seen does not tell.
std::optional<JobCondition> vanished_job(const JobTrail& trail);

// One job field of a change notification (a PRINTER_NOTIFY_INFO_DATA of
// JOB_NOTIFY_TYPE): the job's id, the field and its number.
struct JobNotice {
  std::uint32_t job = 0;
  std::uint16_t field = 0;
  std::uint32_t value = 0;
};
// The trail of a job with the notices of one notification that name it:
// its status first (a job marked deleting and printed to its last byte in
// the same notification counts as deleted: some of it may be missing),
// then its bytes; other fields are left alone.
void note_job_notices(JobTrail& trail, const std::vector<JobNotice>& notices);

}  // namespace tevara::platform
