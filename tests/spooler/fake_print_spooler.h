// An in-memory system spooler for the tests of what runs above it: queues
// in the shell's words, jobs that keep their name and bytes and move through the
// states a test gives them, and scripted submissions (refused, lost answers,
// partial writes). Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/print_spooler.h"

namespace tevara::spooler::testing {

class FakePrintSpooler : public platform::PrintSpooler {
 public:
  struct Job {
    std::uint32_t number = 0;
    std::string queue;
    std::string name;
    std::optional<std::string> asked;  // the queue named by the caller
    std::vector<std::uint8_t> bytes;
    JobCondition facts{"queued", {}};
    bool listed = true;  // false: the spooler has forgotten it
  };

  // What the next submission does instead of taking the job.
  enum class Next {
    take,           // the job is taken: sent
    refuse,         // refused with `failure`: no job
    lose_answer,    // the job is taken but the answer is lost: uncertain, no number
    partial_write,  // the job is started but not every byte written: uncertain, its number
  };

  FakePrintSpooler() { add_queue("Receipt", true); }

  void add_queue(const std::string& name, bool is_default = false) {
    std::lock_guard lock(mutex_);
    queues_[name] = PrinterCondition{"ready", {}};
    if (is_default || default_.empty()) default_ = name;
    order_.push_back(name);
  }
  void set_queue(const std::string& name, PrinterCondition facts) {
    std::lock_guard lock(mutex_);
    queues_[name] = std::move(facts);
  }
  void script(Next next, Code failure = Code::print_failed) {
    std::lock_guard lock(mutex_);
    script_.push_back({next, failure});
  }
  // Every job, or one job's state from now on.
  void set_job(std::uint32_t number, JobCondition facts) {
    std::lock_guard lock(mutex_);
    jobs_.at(number).facts = std::move(facts);
  }
  void forget_job(std::uint32_t number) {
    std::lock_guard lock(mutex_);
    jobs_.at(number).listed = false;
  }
  void set_lookups_fail(bool fail) {
    std::lock_guard lock(mutex_);
    lookups_fail_ = fail;
  }
  // A spooler that, as winspool, no longer lists a job once it has printed.
  void set_forgets_printed(bool forgets) {
    std::lock_guard lock(mutex_);
    forgets_printed_ = forgets;
  }
  bool lists_printed_jobs() const override {
    std::lock_guard lock(mutex_);
    return !forgets_printed_;
  }
  void set_reachable(bool reachable) {
    std::lock_guard lock(mutex_);
    reachable_ = reachable;
  }
  std::vector<Job> jobs() const {
    std::lock_guard lock(mutex_);
    std::vector<Job> out;
    for (const auto& [n, job] : jobs_) out.push_back(job);
    return out;
  }
  int submissions() const {
    std::lock_guard lock(mutex_);
    return submissions_;
  }
  std::size_t lookups() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(lookups_);
  }

  // Runs at the start of every submission, before the spooler takes it.
  std::function<void()> on_submit;

  platform::Submission submit_raw(const std::optional<std::string>& queue,
                                  const std::string& job_name,
                                  std::span<const std::uint8_t> bytes) override {
    if (on_submit) on_submit();
    std::lock_guard lock(mutex_);
    ++submissions_;
    Step step{Next::take, Code::print_failed};
    if (!script_.empty()) {
      step = script_.front();
      script_.pop_front();
    }
    if (!reachable_) return platform::Submission::refused(Code::printer_unavailable);
    const std::string name = queue.value_or(default_);
    if (name.empty()) return platform::Submission::refused(Code::no_printer);
    if (!queues_.contains(name)) return platform::Submission::refused(Code::printer_unavailable);
    if (step.next == Next::refuse) return platform::Submission::refused(step.failure);
    Job job{++last_, name, job_name, queue, {bytes.begin(), bytes.end()}};
    jobs_[job.number] = job;
    if (step.next == Next::lose_answer) return platform::Submission::uncertain({name, 0});
    if (step.next == Next::partial_write)
      return platform::Submission::uncertain({name, job.number});
    return platform::Submission::sent({name, job.number});
  }

  Result<std::optional<platform::SubmittedJob>> find_job(const std::optional<std::string>& queue,
                                                         const std::string& job_name) override {
    std::lock_guard lock(mutex_);
    ++lookups_;
    if (lookups_fail_ || !reachable_) return fail(Code::printer_unavailable);
    const std::string name = queue.value_or(default_);
    std::optional<platform::SubmittedJob> found;
    for (const auto& [n, job] : jobs_) {
      if (job.queue == name && job.name == job_name && job.listed)
        found = platform::SubmittedJob{job.queue, n};
    }
    return found;
  }

  std::vector<std::string> queue_names() override {
    std::lock_guard lock(mutex_);
    return reachable_ ? order_ : std::vector<std::string>{};
  }
  std::vector<platform::QueueFacts> queues() override {
    std::lock_guard lock(mutex_);
    std::vector<platform::QueueFacts> out;
    if (!reachable_) return out;
    for (const std::string& name : order_) out.push_back(facts_of(name));
    return out;
  }
  Result<platform::QueueFacts> queue(const std::string& name) override {
    std::lock_guard lock(mutex_);
    if (!reachable_ || !queues_.contains(name)) return fail(Code::printer_unavailable);
    return facts_of(name);
  }
  Result<std::optional<JobCondition>> job(const std::string& queue, std::uint32_t number) override {
    std::lock_guard lock(mutex_);
    if (!reachable_) return fail(Code::printer_unavailable);
    const auto found = jobs_.find(number);
    if (found == jobs_.end() || !found->second.listed || found->second.queue != queue)
      return std::optional<JobCondition>();
    return std::optional<JobCondition>(found->second.facts);
  }

 protected:
  mutable std::mutex mutex_;

 private:
  struct Step {
    Next next;
    Code failure = Code::print_failed;
  };
  platform::QueueFacts facts_of(const std::string& name) const {
    platform::QueueFacts facts;
    facts.name = name;
    facts.is_default = name == default_;
    facts.condition = queues_.at(name);
    return facts;
  }

  std::map<std::string, PrinterCondition> queues_;
  std::vector<std::string> order_;
  std::string default_;
  std::deque<Step> script_;
  std::map<std::uint32_t, Job> jobs_;
  std::uint32_t last_ = 0;
  int submissions_ = 0;
  int lookups_ = 0;
  bool lookups_fail_ = false;
  bool reachable_ = true;
  bool forgets_printed_ = false;
};

}  // namespace tevara::spooler::testing
