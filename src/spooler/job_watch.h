// The rule of a wait for a job's outcome, apart from the clock and the
// spooler: each look at the job and its printer either ends the wait (with
// the outcome's failure code, or none when the job printed) or names the
// time of the next look.
#pragma once

#include <chrono>
#include <optional>

#include "spooler/printer_state.h"

namespace tevara::spooler {

class JobWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // No faster than 4 looks a second.
  static constexpr Clock::duration kInterval = std::chrono::milliseconds(250);
  // How long a printer must keep the job from printing before the wait ends.
  static constexpr Clock::duration kBlockedFor = std::chrono::seconds(1);

  // `interval`: the time between looks (tests shorten it).
  JobWatch(Clock::time_point start, Clock::duration timeout, Clock::duration interval = kInterval)
      : deadline_(start + timeout), interval_(interval) {}

  struct Verdict {
    bool done = false;
    std::optional<Code> code;  // when done: none for printed, else the failure
  };

  // One look at `now`: the job's state and, when known, its printer's.
  Verdict look(const JobCondition& job, const std::optional<PrinterCondition>& printer,
               Clock::time_point now);

  // When to look again after a look at `now`: now + the interval (kInterval
  // unless a test chose another).
  Clock::time_point next_look(Clock::time_point now) const { return now + interval_; }

 private:
  Clock::time_point deadline_;
  Clock::duration interval_;
  std::optional<Code> blocked_code_;
  Clock::time_point blocked_since_{};
};

}  // namespace tevara::spooler
