// The system's spooler and the staged update as a double for tests: records
// every call and answers from a script. The shell's routes run over it as
// over the real spooler and updater.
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

#include "app/bridge_services.h"
#include "bridge/bridge.h"
#include "platform/print_spooler.h"

namespace tevara::bridge::testing {

class RecordingServices : public platform::PrintSpooler, public updater::StagedUpdates {
 public:
  // The shell's routes over this one double.
  static Routes services(const std::shared_ptr<RecordingServices>& self) {
    return app::bridge_routes(std::make_shared<spooler::PrintService>(self, nullptr), self);
  }

  struct PrintCall {
    std::optional<std::string> printer;
    std::vector<std::uint8_t> bytes;
  };

  // Jobs are recorded as prints, numbered from 1, and count as printed at
  // once (the real spooler's states are tested against a real scheduler).
  platform::Submission submit_raw(const std::optional<std::string>& printer, const std::string&,
                                  std::span<const std::uint8_t> bytes) override {
    enter();
    std::lock_guard lock(mutex_);
    prints_.push_back({printer, {bytes.begin(), bytes.end()}});
    const auto number = static_cast<std::uint32_t>(prints_.size());
    leave();
    if (!print_result_.empty()) return platform::Submission::refused(*code_named(print_result_));
    return platform::Submission::sent({printer.value_or(""), number});
  }
  Result<std::optional<platform::SubmittedJob>> find_job(const std::optional<std::string>&,
                                                         const std::string&) override {
    return std::optional<platform::SubmittedJob>();
  }

  std::vector<std::string> queue_names() override {
    enter();
    std::lock_guard lock(mutex_);
    ++list_calls_;
    leave();
    return printers_;
  }
  std::vector<platform::QueueFacts> queues() override {
    std::vector<platform::QueueFacts> out;
    for (const std::string& name : queue_names())
      out.push_back({name, false, 0, PrinterCondition{"ready", {}}});
    return out;
  }
  Result<platform::QueueFacts> queue(const std::string& name) override {
    return platform::QueueFacts{name, false, 0, PrinterCondition{"ready", {}}};
  }
  Result<std::optional<JobCondition>> job(const std::string&, std::uint32_t) override {
    return std::optional<JobCondition>(JobCondition{"completed", {}});
  }

  std::optional<std::string> staged_update_version() override {
    std::lock_guard lock(mutex_);
    return staged_;
  }

  Status install_staged_update() override {
    std::lock_guard lock(mutex_);
    ++install_calls_;
    if (install_results_.empty()) return fail(Code::no_update);
    std::string result = install_results_.front();
    install_results_.pop_front();
    staged_.reset();
    if (result.empty()) return {};
    return fail(code_named(result).value_or(Code::system), result);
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
