// Raw receipt jobs through the operating system's print spooler, the list
// of printers a page can choose from with their states, and what became of
// a job.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/result.h"
#include "platform/print_spooler.h"

namespace tevara::spooler {

// The document name every receipt job carries in the spooler.
inline constexpr char kJobName[] = "Tevara receipt";

// The longest wait for a job's outcome.
inline constexpr std::chrono::seconds kMaxJobWait{60};

// A printer as the page sees it.
struct PrinterStatus {
  std::string name;
  bool is_default = false;
  std::string state;                 // "ready", "printing", "paused", "offline", "error"
  std::vector<std::string> reasons;  // "paper_out", "cover_open", ..., "other:<system text>"
  std::uint32_t jobs = 0;            // jobs waiting in its queue
};

// A job the shell sent, as the spooler last described it.
struct JobStatus {
  std::uint32_t id = 0;  // the spooler's job number
  std::string printer;   // the queue it went to
  std::string state;     // "queued", "held", "printing", "stopped", "completed",
                         // "canceled", "aborted", "gone"
  std::vector<std::string> reasons;
};

// The end of a wait for a job: `code` is empty when it printed (completed,
// or gone from the queue), otherwise a failure code whose HTTP status is
// http_status_for(code): "job_timeout" (the job is still queued),
// "paper_out", "cover_open", "paper_jam", "printer_offline",
// "printer_paused", "printer_error", "job_held" (the job waits and will not
// print without a person; it stays queued), "job_canceled", "job_aborted".
struct JobOutcome {
  JobStatus job;
  std::string code;
  bool printed() const { return code.empty(); }
};

class Spooler {
 public:
  virtual ~Spooler() = default;

  // Sends the bytes unchanged as one RAW job to the named printer (trimmed
  // of Unicode white space) or, when no name or a blank one is given, to
  // the default printer. Failures: "no_printer", "printer_unavailable",
  // "print_failed".
  virtual Status print_raw(const std::optional<std::string>& printer,
                           std::span<const std::uint8_t> bytes) = 0;

  // The printer names in the order the spooler gives them; empty when the
  // printers cannot be listed.
  virtual std::vector<std::string> list_printers() = 0;
};

// The spooler of the running system, with job ids, states and waits.
class SystemSpooler final : public Spooler {
 public:
  explicit SystemSpooler(std::unique_ptr<platform::PrintSpooler> system);
  ~SystemSpooler() override;

  Status print_raw(const std::optional<std::string>& printer,
                   std::span<const std::uint8_t> bytes) override;
  std::vector<std::string> list_printers() override;

  // print_raw that names the job it made (state "queued" as sent).
  Result<JobStatus> print_raw_job(const std::optional<std::string>& printer,
                                  std::span<const std::uint8_t> bytes);

  // Every printer with its state, in the order of list_printers().
  std::vector<PrinterStatus> printer_details();

  // A job this spooler sent in the last 10 minutes, as the system describes
  // it now. Failures: "unknown_job" (never sent from here, or forgotten),
  // "printer_unavailable" (the spooler cannot be asked).
  Result<JobStatus> job_status(std::uint32_t id);

  // Waits until the job has printed or failed, or `timeout` (at most
  // kMaxJobWait) has passed, asking the spooler at most 4 times a second. A
  // printer that keeps the job from printing (paper out, cover open,
  // paused, offline, error) for a second ends the wait early with its code;
  // the job stays queued. Failures: those of job_status.
  Result<JobOutcome> wait_for_job(std::uint32_t id, std::chrono::milliseconds timeout);

 private:
  struct Book;
  std::unique_ptr<platform::PrintSpooler> system_;
  std::unique_ptr<Book> book_;
};

// The spooler of the running system: winspool on Windows, CUPS elsewhere.
std::unique_ptr<SystemSpooler> make_system_spooler();

}  // namespace tevara::spooler
