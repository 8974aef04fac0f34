// The operating system's print spooler: raw jobs, the queues and what the
// system says about them and about a job, in the shell's words
// (lib/printer_words.h), which each backend makes of its system's terms.
// Linux: CUPS (linux/cups_spooler.cpp, linux/cups_states.cpp). Windows:
// winspool (windows/winspool_spooler.cpp, windows/winspool_states.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lib/printer_words.h"
#include "lib/result.h"

namespace tevara::platform {

// A queue as the system describes it, in the shell's words (each backend
// maps its own terms: linux/cups_states.*, windows/winspool_states.*).
struct QueueFacts {
  std::string name;
  bool is_default = false;
  std::uint32_t jobs = 0;  // jobs in the queue (queued-job-count, cJobs)
  PrinterCondition condition{"ready", {}};
};

// A job the spooler has taken: its queue and the system's job number.
struct SubmittedJob {
  std::string queue;
  std::uint32_t number = 0;
};

// What came of a submission. `sent`: the spooler has the whole job.
// `refused`: no job exists (the spooler refused it, or nothing was sent).
// `uncertain`: a job may exist although the submission failed (winspool: a
// job was started but not every byte was written; CUPS: the answer was lost
// and the job could not be looked up); `job.number` names it when known, 0
// when not. `failure` is no_printer, printer_unavailable or print_failed
// unless sent.
struct Submission {
  enum class Outcome { sent, refused, uncertain };
  Outcome outcome = Outcome::refused;
  SubmittedJob job;
  Code failure = Code::print_failed;

  static Submission sent(SubmittedJob job) { return {Outcome::sent, std::move(job), {}}; }
  static Submission refused(Code failure) { return {Outcome::refused, {}, failure}; }
  static Submission uncertain(SubmittedJob job) {
    return {Outcome::uncertain, std::move(job), Code::print_failed};
  }
};

class PrintSpooler {
 public:
  virtual ~PrintSpooler() = default;

  // Sends the bytes unchanged as one RAW job called `job_name` to the queue
  // (a name already trimmed by the caller), or to the default queue when
  // none is given.
  virtual Submission submit_raw(const std::optional<std::string>& queue,
                                const std::string& job_name,
                                std::span<const std::uint8_t> bytes) = 0;

  // The newest job of this user called `job_name` in the queue (the default
  // queue when none is given), finished ones included while the system
  // lists them; nothing when there is none. Failures: printer_unavailable
  // when the spooler cannot be asked.
  virtual Result<std::optional<SubmittedJob>> find_job(const std::optional<std::string>& queue,
                                                       const std::string& job_name) = 0;

  // The queue names in the order the system gives them; empty when they
  // cannot be listed.
  virtual std::vector<std::string> queue_names() = 0;

  // Every queue with its facts, in the order of queue_names(); empty when
  // they cannot be listed.
  virtual std::vector<QueueFacts> queues() = 0;

  // One queue's facts. Failures: printer_unavailable.
  virtual Result<QueueFacts> queue(const std::string& name) = 0;

  // A job of `queue` while the system still lists it; nothing once it does
  // not (finished and forgotten, or removed). Failures: printer_unavailable
  // when the spooler cannot be asked.
  virtual Result<std::optional<JobCondition>> job(const std::string& queue,
                                                  std::uint32_t number) = 0;

  // Whether find_job finds a job that has printed: CUPS keeps its finished
  // jobs listed for a while; winspool removes a job once it has printed.
  virtual bool lists_printed_jobs() const { return true; }
};

// The spooler of the running system.
std::unique_ptr<PrintSpooler> make_print_spooler();

}  // namespace tevara::platform
