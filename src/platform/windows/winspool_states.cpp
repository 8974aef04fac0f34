#include "platform/windows/winspool_states.h"

#include <windows.h>
#include <winspool.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace tevara::platform {
namespace {

// Each word and the status bits it stands for, of a printer and of a job.
struct BitsRow {
  std::string_view word;
  std::uint32_t printer_bits;
  std::uint32_t job_bits;
};
// PRINTER_STATUS_SERVER_OFFLINE (0x2000000) is missing from older headers.
constexpr std::uint32_t kServerOffline = 0x2000000;
constexpr BitsRow kTable[] = {
    {"paper_out", PRINTER_STATUS_PAPER_OUT, JOB_STATUS_PAPEROUT},
    {"paper_jam", PRINTER_STATUS_PAPER_JAM, 0},
    {"paper_problem", PRINTER_STATUS_PAPER_PROBLEM, 0},
    {"cover_open", PRINTER_STATUS_DOOR_OPEN, 0},
    {"offline",
     PRINTER_STATUS_OFFLINE | PRINTER_STATUS_NOT_AVAILABLE | PRINTER_STATUS_SERVER_UNKNOWN |
         kServerOffline,
     JOB_STATUS_OFFLINE},
    {"paused", PRINTER_STATUS_PAUSED, 0},
    {"output_full", PRINTER_STATUS_OUTPUT_BIN_FULL, 0},
    {"toner_low", PRINTER_STATUS_TONER_LOW, 0},
    {"toner_out", PRINTER_STATUS_NO_TONER, 0},
    {"user_intervention", PRINTER_STATUS_USER_INTERVENTION, JOB_STATUS_USER_INTERVENTION},
    {"out_of_memory", PRINTER_STATUS_OUT_OF_MEMORY, 0},
    {"error", PRINTER_STATUS_ERROR, JOB_STATUS_ERROR | JOB_STATUS_BLOCKED_DEVQ},
};

// Status bits that say what the printer is doing, not what is wrong.
constexpr std::uint32_t kBusyBits = PRINTER_STATUS_IO_ACTIVE | PRINTER_STATUS_BUSY |
                                    PRINTER_STATUS_PRINTING | PRINTER_STATUS_PROCESSING;
constexpr std::uint32_t kActivityBits = kBusyBits | PRINTER_STATUS_WAITING |
                                        PRINTER_STATUS_INITIALIZING | PRINTER_STATUS_WARMING_UP |
                                        PRINTER_STATUS_POWER_SAVE;
// Known bits without a word of their own, passed on by name.
// PRINTER_STATUS_DRIVER_UPDATE_NEEDED (0x4000000) is missing from older headers.
constexpr std::pair<std::uint32_t, std::string_view> kNamedBits[] = {
    {PRINTER_STATUS_PENDING_DELETION, "pending_deletion"},
    {PRINTER_STATUS_MANUAL_FEED, "manual_feed"},
    {PRINTER_STATUS_PAGE_PUNT, "page_punt"},
    {0x4000000, "driver_update_needed"},
};
// JOB_STATUS_RETAINED (0x2000) and JOB_STATUS_RENDERING_LOCALLY (0x4000)
// are missing from older headers.
constexpr std::uint32_t kRetained = 0x2000;
constexpr std::uint32_t kRenderingLocally = 0x4000;

std::string hex_bits(std::uint32_t bits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(bits));
  return text;
}

}  // namespace

PrinterCondition winspool_printer_condition(std::uint32_t status, std::uint32_t attributes) {
  PrinterCondition out;
  bool stopped = false;
  std::uint32_t known = kActivityBits;
  for (const BitsRow& row : kTable) {
    known |= row.printer_bits;
    if (status & row.printer_bits) {
      add_reason(out.reasons, std::string(row.word));
      stopped = stopped || stops_printing(row.word);
    }
  }
  // The user chose "use printer offline".
  if (attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) add_reason(out.reasons, "offline");
  for (const auto& [bit, name] : kNamedBits) {
    known |= bit;
    if (status & bit) add_reason(out.reasons, "other:" + std::string(name));
  }
  if (const std::uint32_t unknown = status & ~known)
    add_reason(out.reasons, "other:" + hex_bits(unknown));
  if (has_reason(out.reasons, "paused")) {
    out.state = "paused";
  } else if (has_reason(out.reasons, "offline")) {
    out.state = "offline";
  } else if (stopped) {
    out.state = "error";
  } else if (status & kBusyBits) {
    out.state = "printing";
  } else {
    out.state = "ready";
  }
  return out;
}

JobCondition winspool_job_condition(std::uint32_t s) {
  JobCondition out;
  if (s & (JOB_STATUS_DELETING | JOB_STATUS_DELETED)) {
    out.state = (s & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE)) ? "completed" : "deleted";
  } else if (s & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE | kRetained)) {
    out.state = "completed";
  } else if (s & JOB_STATUS_PRINTING) {
    out.state = "printing";
  } else if (s & JOB_STATUS_PAUSED) {
    out.state = "held";
  } else {
    out.state = "queued";  // spooling, restarted, or waiting its turn
  }
  std::uint32_t known = JOB_STATUS_PAUSED | JOB_STATUS_DELETING | JOB_STATUS_SPOOLING |
                        JOB_STATUS_PRINTING | JOB_STATUS_PRINTED | JOB_STATUS_DELETED |
                        JOB_STATUS_RESTART | JOB_STATUS_COMPLETE | kRetained | kRenderingLocally;
  for (const BitsRow& row : kTable) {
    known |= row.job_bits;
    if (s & row.job_bits) add_reason(out.reasons, std::string(row.word));
  }
  if (const std::uint32_t unknown = s & ~known)
    add_reason(out.reasons, "other:" + hex_bits(unknown));
  return out;
}

namespace {
// The job status bits of an error that keeps it from printing.
constexpr std::uint32_t kJobErrorBits = JOB_STATUS_ERROR | JOB_STATUS_OFFLINE |
                                        JOB_STATUS_PAPEROUT | JOB_STATUS_BLOCKED_DEVQ |
                                        JOB_STATUS_USER_INTERVENTION;
}  // namespace

void note_job_status(JobTrail& trail, std::uint32_t status) {
  if (status & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE)) trail.printed = true;
  // Deleting after it printed is how winspool removes a printed job.
  if ((status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED)) && !trail.printed) trail.deleted = true;
  trail.spooling = (status & JOB_STATUS_SPOOLING) != 0;
  trail.failed = (status & kJobErrorBits) != 0;
}

void note_job_bytes(JobTrail& trail, std::uint32_t bytes_printed, std::uint32_t total_bytes) {
  trail.bytes_printed = bytes_printed;
  trail.total_bytes = total_bytes;
  // Every byte of the whole job sent to the printer before anyone deleted
  // it (while it is still spooled, its total is not yet its last).
  if (!trail.spooling && !trail.deleted && total_bytes > 0 && bytes_printed >= total_bytes)
    trail.printed = true;
}

std::optional<JobCondition> vanished_job(const JobTrail& trail) {
  if (trail.printed) return JobCondition{"completed", {}};
  if (trail.deleted) return JobCondition{"deleted", {}};
  if (trail.failed) return JobCondition{"aborted", {}};
  return std::nullopt;
}

void note_job_notices(JobTrail& trail, const std::vector<JobNotice>& notices) {
  for (const JobNotice& notice : notices) {
    if (notice.field == JOB_NOTIFY_FIELD_STATUS) note_job_status(trail, notice.value);
  }
  std::uint32_t printed = trail.bytes_printed;
  std::uint32_t total = trail.total_bytes;
  bool bytes = false;
  for (const JobNotice& notice : notices) {
    if (notice.field == JOB_NOTIFY_FIELD_BYTES_PRINTED) printed = notice.value;
    if (notice.field == JOB_NOTIFY_FIELD_TOTAL_BYTES) total = notice.value;
    bytes = bytes || notice.field == JOB_NOTIFY_FIELD_BYTES_PRINTED ||
            notice.field == JOB_NOTIFY_FIELD_TOTAL_BYTES;
  }
  if (bytes) note_job_bytes(trail, printed, total);
}

}  // namespace tevara::platform
