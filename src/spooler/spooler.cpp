#include "spooler/spooler.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "spooler/job_watch.h"
#include "spooler/printer_name.h"
#include "spooler/printer_state.h"

namespace tevara::spooler {

// The jobs this spooler sent and their queues, for 10 minutes: the spooler
// answers for these jobs only.
struct SystemSpooler::Book {
  static constexpr auto kLifetime = std::chrono::minutes(10);
  static constexpr std::size_t kCapacity = 4096;
  struct Entry {
    std::string queue;
    std::chrono::steady_clock::time_point sent;
  };

  void add(std::uint32_t id, std::string queue) {
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard lock(mutex);
    std::erase_if(jobs, [&](const auto& item) { return now - item.second.sent >= kLifetime; });
    while (jobs.size() >= kCapacity) {
      jobs.erase(std::min_element(jobs.begin(), jobs.end(), [](const auto& a, const auto& b) {
        return a.second.sent < b.second.sent;
      }));
    }
    jobs[id] = Entry{std::move(queue), now};
  }

  std::optional<std::string> queue_of(std::uint32_t id) {
    const std::lock_guard lock(mutex);
    const auto found = jobs.find(id);
    if (found == jobs.end() || std::chrono::steady_clock::now() - found->second.sent >= kLifetime)
      return std::nullopt;
    return found->second.queue;
  }

  std::mutex mutex;
  std::map<std::uint32_t, Entry> jobs;
};

SystemSpooler::SystemSpooler(std::unique_ptr<platform::PrintSpooler> system)
    : system_(std::move(system)), book_(std::make_unique<Book>()) {}

SystemSpooler::~SystemSpooler() = default;

Status SystemSpooler::print_raw(const std::optional<std::string>& printer,
                                std::span<const std::uint8_t> bytes) {
  Result<JobStatus> job = print_raw_job(printer, bytes);
  if (!job) return fail(job.error());
  return {};
}

std::vector<std::string> SystemSpooler::list_printers() {
  return system_->queue_names();
}

Result<JobStatus> SystemSpooler::print_raw_job(const std::optional<std::string>& printer,
                                               std::span<const std::uint8_t> bytes) {
  Result<platform::SubmittedJob> sent =
      system_->submit_raw(chosen_printer_name(printer), kJobName, bytes);
  if (!sent) return fail(sent.error());
  book_->add(sent->number, sent->queue);
  return JobStatus{sent->number, sent->queue, "queued", {}};
}

std::vector<PrinterStatus> SystemSpooler::printer_details() {
  std::vector<PrinterStatus> out;
  for (const platform::QueueFacts& facts : system_->queues()) {
    PrinterCondition condition = describe_printer(facts);
    out.push_back(PrinterStatus{facts.name, facts.is_default, std::move(condition.state),
                                std::move(condition.reasons), facts.jobs});
  }
  return out;
}

Result<JobStatus> SystemSpooler::job_status(std::uint32_t id) {
  const std::optional<std::string> queue = book_->queue_of(id);
  if (!queue) return fail("unknown_job");
  Result<std::optional<platform::JobFacts>> facts = system_->job(*queue, id);
  if (!facts) return fail(facts.error());
  JobCondition condition = describe_job(*facts);
  return JobStatus{id, *queue, std::move(condition.state), std::move(condition.reasons)};
}

Result<JobOutcome> SystemSpooler::wait_for_job(std::uint32_t id,
                                               std::chrono::milliseconds timeout) {
  using Clock = JobWatch::Clock;
  const auto limit = std::clamp<Clock::duration>(timeout, Clock::duration::zero(), kMaxJobWait);
  JobWatch watch(Clock::now(), limit);
  for (;;) {
    const auto now = Clock::now();
    Result<JobStatus> job = job_status(id);
    if (!job) return fail(job.error());
    const JobCondition condition{job->state, job->reasons};
    std::optional<PrinterCondition> printer;
    if (!is_final(condition)) {
      if (Result<platform::QueueFacts> facts = system_->queue(job->printer))
        printer = describe_printer(*facts);
    }
    const JobWatch::Verdict verdict = watch.look(condition, printer, now);
    if (verdict.done) return JobOutcome{std::move(*job), verdict.code};
    std::this_thread::sleep_until(watch.next_look(now));
  }
}

std::unique_ptr<SystemSpooler> make_system_spooler() {
  return std::make_unique<SystemSpooler>(platform::make_print_spooler());
}

}  // namespace tevara::spooler
