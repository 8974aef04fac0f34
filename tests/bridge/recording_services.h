// The bridge's Printer and Updates as a double for tests: records every call
// and answers from a script.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridge.h"

namespace tevara::bridge::testing {

// Calls may come from several threads: the mutex guards the script and the records, while the
// count of overlapping calls is kept in atomics so that it can be updated outside the lock.
class RecordingServices : public Printer, public Updates {
 public:
  // Both services over this one double.
  static BridgeServices services(const std::shared_ptr<RecordingServices>& self) {
    // Both pointers share ownership of the same object, so a test that keeps its own pointer sees
    // the calls made through either service.
    return {self, self};
  }

  struct PrintCall {
    std::optional<std::string> printer;
    std::vector<std::uint8_t> bytes;
  };

  Status print_raw(const std::optional<std::string>& printer,
                   std::span<const std::uint8_t> bytes) override {
    // Counted, and delayed if so set, before the lock is taken; under the lock the calls would
    // queue and never be seen to overlap.
    enter();
    std::lock_guard lock(mutex_);
    // Recorded before the result is chosen, so a print scripted to fail is in the records too. The
    // bytes are copied, as the span does not own them.
    prints_.push_back({printer, {bytes.begin(), bytes.end()}});
    Status result = print_result_.empty() ? Status() : Status(fail(print_result_));
    leave();
    return result;
  }

  std::vector<std::string> list_printers() override {
    enter();
    std::lock_guard lock(mutex_);
    ++list_calls_;
    leave();
    return printers_;
  }

  // Jobs are recorded as prints, numbered from 1; this double keeps no job
  // states (the real spooler's are tested against a real scheduler).
  Result<spooler::JobStatus> print_raw_job(const std::optional<std::string>& printer,
                                           std::span<const std::uint8_t> bytes) override {
    // Takes and releases the mutex itself, so the lock below must come after it: the mutex is not
    // recursive.
    Status printed = print_raw(printer, bytes);
    if (!printed.ok()) return fail(printed.error());
    std::lock_guard lock(mutex_);
    return spooler::JobStatus{
        static_cast<std::uint32_t>(prints_.size()), printer.value_or(""), "queued", {}};
  }
  std::vector<spooler::PrinterStatus> printer_details() override {
    std::vector<spooler::PrinterStatus> out;
    // Goes through the plain listing, so it also adds to the list count and takes the call delay.
    for (const std::string& name : list_printers()) out.push_back({name, false, "ready", {}, 0});
    return out;
  }
  Result<spooler::JobStatus> job_status(std::uint32_t) override { return fail("unknown_job"); }
  Result<spooler::JobOutcome> wait_for_job(std::uint32_t, std::chrono::milliseconds) override {
    return fail("unknown_job");
  }

  std::optional<std::string> staged_update_version() override {
    std::lock_guard lock(mutex_);
    return staged_;
  }

  Status install_staged_update() override {
    std::lock_guard lock(mutex_);
    ++install_calls_;
    // An empty queue fails with this code, but the call has already been counted.
    if (install_results_.empty()) return fail("no_update");
    std::string result = install_results_.front();
    install_results_.pop_front();
    // The staged version is gone after any scripted result, a failure included.
    staged_.reset();
    if (result.empty()) return {};
    return fail(result);
  }

  // Script.
  void set_print_result(std::string code) {
    std::lock_guard l(mutex_);
    print_result_ = code;
  }
  void set_printers(std::vector<std::string> names) {
    std::lock_guard l(mutex_);
    printers_ = names;
  }
  void set_staged(std::optional<std::string> v) {
    std::lock_guard l(mutex_);
    staged_ = v;
  }
  // "" is a successful install, anything else its error code.
  void add_install_result(std::string r) {
    std::lock_guard l(mutex_);
    install_results_.push_back(r);
  }
  // Each print and list call then takes this long, to make overlaps visible.
  void set_call_delay(std::chrono::microseconds d) { delay_ = d; }

  // Records.
  std::vector<PrintCall> prints() const {
    std::lock_guard l(mutex_);
    return prints_;
  }
  int list_calls() const {
    std::lock_guard l(mutex_);
    return list_calls_;
  }
  int install_calls() const {
    std::lock_guard l(mutex_);
    return install_calls_;
  }
  int max_concurrent_calls() const { return max_active_; }

 private:
  void enter() {
    const int now = ++active_;
    int seen = max_active_;
    // Raises the maximum without losing a higher value from another thread: a failed exchange
    // reloads "seen", and the loop ends once it is at least "now". With a maximum of 2 and 3 calls
    // active, it becomes 3.
    while (now > seen && !max_active_.compare_exchange_weak(seen, now)) {
    }
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
  }
  void leave() { --active_; }

  // Mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  std::vector<PrintCall> prints_;
  std::string print_result_;
  std::vector<std::string> printers_;
  std::optional<std::string> staged_;
  std::deque<std::string> install_results_;
  int list_calls_ = 0;
  int install_calls_ = 0;
  std::atomic<int> active_{0};
  std::atomic<int> max_active_{0};
  std::chrono::microseconds delay_{0};
};

}  // namespace tevara::bridge::testing
