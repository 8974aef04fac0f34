// What the bridge needs of the system's printers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/result.h"
#include "spooler/spooler.h"

namespace tevara::bridge {

class Printer {
 public:
  virtual ~Printer() = default;
  // One RAW job to the named printer (none: the default printer). Failures:
  // "no_printer", "printer_unavailable", "print_failed".
  virtual Status print_raw(const std::optional<std::string>& printer,
                           std::span<const std::uint8_t> bytes) = 0;
  // The printers' names; empty when they cannot be listed.
  virtual std::vector<std::string> list_printers() = 0;

  // The jobs' side: print_raw that names the job it made; every printer with
  // its state; a job's state now; a wait for its outcome (blocks the calling
  // thread, at most spooler::kMaxJobWait). Failures as spooler::SystemSpooler's.
  virtual Result<spooler::JobStatus> print_raw_job(const std::optional<std::string>& printer,
                                                   std::span<const std::uint8_t> bytes) = 0;
  virtual std::vector<spooler::PrinterStatus> printer_details() = 0;
  virtual Result<spooler::JobStatus> job_status(std::uint32_t id) = 0;
  virtual Result<spooler::JobOutcome> wait_for_job(std::uint32_t id,
                                                   std::chrono::milliseconds timeout) = 0;
};

}  // namespace tevara::bridge
