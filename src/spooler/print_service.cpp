#include "spooler/print_service.h"

#include <algorithm>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "lib/event_log.h"
#include "lib/manifest.h"
#include "spooler/job_watch.h"
#include "spooler/key_journal.h"
#include "spooler/printer_name.h"
#include "spooler/printer_state.h"

namespace tevara::spooler {
namespace {

using WallClock = PrintService::WallClock;

// A printer's state as the log says it: "offline (offline, paper_out)".
std::string state_text(const PrinterStatus& printer) {
  std::string text = printer.state;
  for (std::size_t i = 0; i < printer.reasons.size(); ++i) {
    text += (i == 0 ? " (" : ", ") + printer.reasons[i];
  }
  if (!printer.reasons.empty()) text += ")";
  return text;
}

std::string job_name_for(const std::optional<std::string>& key) {
  return key ? std::string(kJobName) + " " + *key : std::string(kJobName);
}

ReceiptStep now(ReceiptOutcome outcome) {
  return {std::move(outcome), std::nullopt};
}

// One of the shop's own printers as the page sees it, from its own word.
PrinterStatus device_status(const DevicePrinter& device, const DeviceCondition& condition) {
  PrinterStatus out{device.name(),
                    device.config().is_default,
                    "ready",
                    {},
                    static_cast<std::uint32_t>(condition.jobs),
                    {}};
  out.sensors.source = "printer";
  if (!condition.unreachable.empty()) {
    out.state = "offline";
    out.reasons = {"offline", "other:" + condition.unreachable};
    out.sensors.online = false;
    return out;
  }
  if (!condition.sensors) {
    if (condition.jobs > 0) out.state = "printing";
    return out;
  }
  const escpos::Sensors& s = *condition.sensors;
  out.sensors = escpos::printer_sensors(s);
  if (s.paper == escpos::PaperLevel::out) add_reason(out.reasons, "paper_out");
  if (s.paper == escpos::PaperLevel::near_end) add_reason(out.reasons, "paper_low");
  if (s.cover_open) add_reason(out.reasons, "cover_open");
  if (s.error) add_reason(out.reasons, "error");
  if (!s.online) add_reason(out.reasons, "offline");
  if (s.cover_open || s.paper == escpos::PaperLevel::out || s.error) {
    out.state = "error";
  } else if (!s.online) {
    out.state = "offline";
  } else if (condition.jobs > 0) {
    out.state = "printing";
  }
  return out;
}

// A device job's state as its answer gives it: "sent" or "completed" printed
// or on its way; "interrupted": the link broke part-way (print_failed).
std::optional<Code> device_failure(const std::string& state) {
  if (state == "interrupted" || state == "sending") return Code::print_failed;
  return std::nullopt;
}

class FileJournal final : public KeyJournal {
 public:
  FileJournal(std::shared_ptr<SettingsFiles> files, std::filesystem::path path)
      : files_(std::move(files)), path_(std::move(path)) {}
  std::optional<std::string> read() override { return files_->read_file(path_); }
  Status write(std::string_view text) override {
    return write_file_atomically(*files_, path_, text);
  }

 private:
  std::shared_ptr<SettingsFiles> files_;
  std::filesystem::path path_;
};

}  // namespace

std::unique_ptr<KeyJournal> make_file_journal(std::shared_ptr<SettingsFiles> files,
                                              std::filesystem::path path) {
  return std::make_unique<FileJournal>(std::move(files), std::move(path));
}

// The keys and the jobs sent from here. Every member is guarded by `mutex`;
// the spooler is never asked while it is held.
struct PrintService::State {
  struct Job {
    std::string queue;  // the queue, or the device it went to
    WallClock::time_point sent;
    bool from_journal = false;
    // A device's job: "sending", "sent", "completed", "interrupted"; empty
    // for a spooler's.
    std::string device_state;
  };

  Options options;
  std::unique_ptr<KeyJournal> journal;
  std::mutex mutex;
  std::map<std::string, JournalEntry> keys;
  std::set<std::string> sending;  // keys whose job is being sent now
  std::map<std::uint32_t, Job> jobs;
  // Each printer's state and reasons as last seen, for the log's changes.
  std::map<std::string, std::string> seen;

  WallClock::time_point now() const { return options.now(); }

  void save() {
    if (!journal) return;
    std::vector<JournalEntry> entries;
    entries.reserve(keys.size());
    for (const auto& [key, entry] : keys) entries.push_back(entry);
    if (const Status written = journal->write(serialize_journal(entries)); !written)
      log_event("printer", "the print key journal could not be written: " + written.error().text());
  }

  void remember_job(std::uint32_t id, std::string queue, bool from_journal,
                    std::string device_state = {}) {
    if (id == 0) return;
    jobs[id] = Job{std::move(queue), now(), from_journal, std::move(device_state)};
  }

  // A new id for a device's job: above every id held.
  std::uint32_t next_device_job() {
    std::uint32_t next = kFirstDeviceJob;
    for (const auto& [id, job] : jobs)
      if (id >= next) next = id + 1;
    if (next == 0) next = kFirstDeviceJob;  // after 2^31 jobs: round again
    return next;
  }

  bool key_holds(std::uint32_t id) const {
    return std::any_of(keys.begin(), keys.end(),
                       [&](const auto& item) { return item.second.job == id; });
  }

  // Forgets keys whose job ended more than the lifetime ago, then the oldest
  // past the capacity (those of ended jobs first), and jobs sent more than
  // the lifetime ago that no key holds. True when a key went.
  bool expire() {
    const WallClock::time_point t = now();
    const std::size_t before = keys.size();
    std::erase_if(keys, [&](const auto& item) {
      return item.second.ended && t - *item.second.ended >= options.lifetime &&
             !sending.contains(item.first);
    });
    trim(options.capacity);
    std::set<std::uint32_t> held;
    for (const auto& [key, entry] : keys) held.insert(entry.job);
    std::erase_if(jobs, [&](const auto& item) {
      return t - item.second.sent >= options.lifetime && !held.contains(item.first);
    });
    while (jobs.size() > options.capacity) {
      jobs.erase(std::min_element(jobs.begin(), jobs.end(), [](const auto& a, const auto& b) {
        return a.second.sent < b.second.sent;
      }));
    }
    return keys.size() != before;
  }

  // Room for one more key: the oldest go, those of ended jobs first.
  void make_room() { trim(options.capacity > 0 ? options.capacity - 1 : 0); }

  void trim(std::size_t most) {
    while (keys.size() > most) {
      auto oldest = keys.end();
      for (auto it = keys.begin(); it != keys.end(); ++it) {
        if (sending.contains(it->first)) continue;
        if (oldest == keys.end()) {
          oldest = it;
          continue;
        }
        const bool ended = it->second.ended.has_value();
        const bool oldest_ended = oldest->second.ended.has_value();
        if (ended != oldest_ended) {
          if (ended) oldest = it;
        } else if (it->second.since < oldest->second.since) {
          oldest = it;
        }
      }
      if (oldest == keys.end()) break;
      keys.erase(oldest);
    }
  }

  // Up to `count` keys whose job has not been seen to end although it was
  // sent a lifetime ago: their jobs are asked after.
  std::vector<std::pair<std::string, std::uint32_t>> overdue(std::size_t count) const {
    std::vector<std::pair<std::string, std::uint32_t>> out;
    const WallClock::time_point t = now();
    for (const auto& [key, entry] : keys) {
      if (out.size() >= count) break;
      if (!entry.ended && entry.job != 0 && t - entry.since >= options.lifetime)
        out.emplace_back(key, entry.job);
    }
    return out;
  }

  // Marks the keys of a job that has ended. True when one was not yet marked.
  bool mark_ended(std::uint32_t id) {
    bool changed = false;
    for (auto& [key, entry] : keys) {
      if (entry.job == id && !entry.ended) {
        entry.ended = now();
        changed = true;
      }
    }
    return changed;
  }
};

PrintService::PrintService(std::shared_ptr<platform::PrintSpooler> system,
                           std::unique_ptr<KeyJournal> journal)
    : PrintService(std::move(system), std::move(journal), Options{}) {}

PrintService::PrintService(std::shared_ptr<platform::PrintSpooler> system,
                           std::unique_ptr<KeyJournal> journal, Options options)
    : system_(std::move(system)), state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  state_->journal = std::move(journal);
  if (!state_->journal) return;
  const std::optional<std::string> text = state_->journal->read();
  if (!text) return;
  for (JournalEntry& entry : parse_journal(*text)) {
    // A device's job that was being sent when the shell ended may have
    // printed in part: it never goes out again.
    if (entry.state == "sending") entry.state = "interrupted";
    state_->remember_job(entry.job, entry.queue, true, entry.state);
    if (entry.job != 0) state_->jobs[entry.job].sent = entry.since;
    std::string key = entry.key;
    state_->keys.emplace(std::move(key), std::move(entry));
  }
  if (state_->expire()) state_->save();
}

PrintService::~PrintService() = default;

void PrintService::set_devices(std::vector<std::shared_ptr<DevicePrinter>> devices) {
  devices_ = std::move(devices);
}

std::shared_ptr<DevicePrinter> PrintService::device_for(
    const std::optional<std::string>& printer) const {
  for (const std::shared_ptr<DevicePrinter>& device : devices_) {
    if (printer ? device->name() == *printer : device->config().is_default) return device;
  }
  return nullptr;
}

std::size_t PrintService::keys() const {
  const std::lock_guard lock(state_->mutex);
  return state_->keys.size();
}

std::vector<std::string> PrintService::list_printers() {
  std::vector<std::string> names;
  for (const std::shared_ptr<DevicePrinter>& device : devices_) names.push_back(device->name());
  for (std::string& queue : system_->queue_names()) {
    if (!device_for(queue)) names.push_back(std::move(queue));
  }
  return names;
}

std::vector<PrinterStatus> PrintService::printer_details() {
  std::vector<PrinterStatus> out;
  const bool device_default = device_for(std::nullopt) != nullptr;
  for (const std::shared_ptr<DevicePrinter>& device : devices_)
    out.push_back(device_status(*device, device->look()));
  for (const platform::QueueFacts& facts : system_->queues()) {
    if (device_for(facts.name)) continue;
    out.push_back(PrinterStatus{facts.name, facts.is_default && !device_default,
                                facts.condition.state, facts.condition.reasons, facts.jobs,
                                spooler_sensors(facts.condition)});
  }
  note_states(out);
  return out;
}

void PrintService::note_states(const std::vector<PrinterStatus>& printers) {
  std::vector<std::string> changes;
  {
    const std::lock_guard lock(state_->mutex);
    std::map<std::string, std::string> now;
    for (const PrinterStatus& printer : printers) {
      std::string text = state_text(printer);
      const auto before = state_->seen.find(printer.name);
      if (before == state_->seen.end()) {
        changes.push_back("printer \"" + printer.name + "\": " + text);
      } else if (before->second != text) {
        changes.push_back("printer \"" + printer.name + "\": " + before->second + " -> " + text);
      }
      now.emplace(printer.name, std::move(text));
    }
    for (const auto& [name, text] : state_->seen) {
      if (!now.contains(name)) changes.push_back("printer \"" + name + "\" is gone");
    }
    state_->seen = std::move(now);
  }
  for (const std::string& change : changes) log_event("printer", change);
}

Result<JobStatus> PrintService::send(const std::optional<std::string>& printer,
                                     std::span<const std::uint8_t> bytes) {
  const platform::Submission sent =
      system_->submit_raw(chosen_printer_name(printer), kJobName, bytes);
  if (sent.outcome != platform::Submission::Outcome::sent) return fail(sent.failure);
  const std::lock_guard lock(state_->mutex);
  state_->expire();
  state_->remember_job(sent.job.number, sent.job.queue, false);
  return JobStatus{sent.job.number, sent.job.queue, "queued", {}};
}

Result<JobStatus> PrintService::job_status(std::uint32_t id) {
  std::string queue;
  bool from_journal = false;
  {
    const std::lock_guard lock(state_->mutex);
    const auto found = state_->jobs.find(id);
    if (found == state_->jobs.end() ||
        (state_->now() - found->second.sent >= state_->options.lifetime && !state_->key_holds(id)))
      return fail(Code::job_unknown);
    // A device's job: the shell's own record is all there is.
    if (!found->second.device_state.empty())
      return JobStatus{id, found->second.queue, found->second.device_state, {}};
    queue = found->second.queue;
    from_journal = found->second.from_journal;
  }
  Result<std::optional<JobCondition>> facts = system_->job(queue, id);
  if (!facts) return facts.error();
  // A job sent before a restart that the spooler no longer lists: whether it
  // printed cannot be told.
  if (!*facts && from_journal) {
    const std::lock_guard lock(state_->mutex);
    if (state_->mark_ended(id)) state_->save();
    return fail(Code::job_unknown);
  }
  JobCondition condition = describe_job(*facts);
  if (is_final(condition)) {
    const std::lock_guard lock(state_->mutex);
    if (state_->mark_ended(id)) state_->save();
  }
  return JobStatus{id, queue, std::move(condition.state), std::move(condition.reasons)};
}

Result<PrintService::DrawerState> PrintService::drawer_state(
    const std::optional<std::string>& printer, std::chrono::seconds wait_closed) {
  const std::shared_ptr<DevicePrinter> device = device_for(printer);
  if (!device || std::holds_alternative<SpoolerAddress>(device->config().address)) {
    // A system queue: it can be named, not asked about its drawer.
    std::string name = printer.value_or("");
    bool known = false;
    for (const platform::QueueFacts& facts : system_->queues()) {
      if (printer ? facts.name == *printer : facts.is_default) {
        known = true;
        name = facts.name;
      }
    }
    if (device) known = true;
    if (!known) return fail(printer ? Code::no_such_printer : Code::no_printer);
    return DrawerState{device ? device->name() : name, {}, "spooler", {}};
  }
  const auto until = std::chrono::steady_clock::now() + std::min(wait_closed, kMaxJobWait);
  for (;;) {
    const DeviceCondition condition = device->look();
    if (!condition.unreachable.empty())
      return fail(Code::printer_unavailable, condition.unreachable);
    DrawerState state{device->name(), {}, "printer", {}};
    if (condition.sensors) {
      state.drawer = condition.sensors->drawer_open ? "open" : "closed";
    } else {
      state.reason = "the printer gives no status";
    }
    if (state.drawer != "open" || std::chrono::steady_clock::now() >= until) return state;
    std::this_thread::sleep_for(state_->options.look_interval);
  }
}

ReceiptOutcome PrintService::look_up(std::uint32_t id) {
  Result<JobStatus> job = job_status(id);
  if (!job) return {job.code(), JobStatus{id, {}, {}, {}}, true, {}};
  return {std::nullopt, std::move(*job), true, {}};
}

ReceiptOutcome PrintService::finish(const PendingWait& pending, bool at_once) {
  if (pending.device) return run_device_job(pending, at_once);
  using Clock = JobWatch::Clock;
  const auto limit = std::clamp<Clock::duration>(at_once ? std::chrono::seconds(0) : pending.wait,
                                                 Clock::duration::zero(), kMaxJobWait);
  JobWatch watch(Clock::now(), limit, state_->options.look_interval);
  for (;;) {
    const auto now = Clock::now();
    Result<JobStatus> job = job_status(pending.job.id);
    if (!job) {
      JobStatus last = pending.job;
      if (job.code() == Code::job_unknown) last.state.clear();
      return {job.code(), std::move(last), true, {}};
    }
    const JobCondition condition{job->state, job->reasons};
    std::optional<PrinterCondition> printer;
    if (!is_final(condition)) {
      if (Result<platform::QueueFacts> facts = system_->queue(job->printer))
        printer = facts->condition;
    }
    const JobWatch::Verdict verdict = watch.look(condition, printer, now);
    if (verdict.done) return {verdict.code, std::move(*job), true, {}};
    std::this_thread::sleep_until(watch.next_look(now));
  }
}

ReceiptStep PrintService::start(const ReceiptOrder& order) {
  Result<PrintJob> job = read_order(order);
  if (!job) return now({job.code(), std::nullopt, false, {}});
  return start(std::move(*job));
}

ReceiptStep PrintService::start(PrintJob job) {
  const bool names_job = job.names_job();
  // The shop's own printer of that name first: reached over its link, or
  // the spooler's queue it names.
  std::optional<std::string> queue = job.printer;
  const std::shared_ptr<DevicePrinter> device = device_for(job.printer);
  // Labels go only to the shop's label printers; receipts never do.
  const bool label = job.kind == ReceiptOrder::Kind::label;
  if (label && (!device || !device->is_label())) {
    return now({Code::not_label_printer, std::nullopt, names_job, {}});
  }
  // A label printer that names its languages takes only those.
  if (label) {
    const nlohmann::json& languages = device->config().options.value("languages", nlohmann::json());
    if (languages.is_array() &&
        std::find(languages.begin(), languages.end(), job.language) == languages.end())
      return now({Code::not_label_printer, std::nullopt, names_job,
                  "the printer takes " + languages.dump() + ", not " + job.language});
  }
  if (!label && device && device->is_label())
    return now({Code::not_receipt_printer, std::nullopt, names_job, {}});
  if (device) {
    const auto* spooled = std::get_if<SpoolerAddress>(&device->config().address);
    if (!spooled) return start_on_device(std::move(job), device);
    queue = spooled->queue;
  }
  const std::span<const std::uint8_t> stream = job.bytes();
  const std::optional<std::string>& key = job.key;
  const std::optional<std::chrono::seconds>& wait = job.wait;

  const auto answer_job = [&](JobStatus sent) -> ReceiptStep {
    if (wait) return {{}, PendingWait{std::move(sent), *wait, key.value_or(""), {}, {}, {}, true}};
    return now({std::nullopt, std::move(sent), names_job, {}});
  };

  // Without a key: sent as it comes.
  if (!key) {
    Result<JobStatus> sent = send(queue, stream);
    if (!sent) return now({sent.code(), std::nullopt, names_job, {}});
    return answer_job(std::move(*sent));
  }

  // With a key: once.
  const std::string job_name = job_name_for(key);
  ask_after_overdue_jobs();
  std::unique_lock lock(state_->mutex);
  if (state_->expire()) state_->save();
  for (;;) {
    auto found = state_->keys.find(*key);
    if (found == state_->keys.end()) break;
    JournalEntry& entry = found->second;
    if (entry.request != job.fingerprint) return now({Code::key_conflict, std::nullopt, true, {}});
    if (state_->sending.contains(*key)) return now({Code::print_failed, std::nullopt, true, {}});
    if (entry.job != 0) {
      JobStatus first{entry.job, entry.queue, "queued", {}};
      lock.unlock();
      return repeat(std::move(first), wait, *key);
    }
    // A job may exist but its number is not known: it is looked up by its
    // name; only a spooler that answers that there is none frees the key.
    const std::optional<std::string> asked = entry.printer;
    state_->sending.insert(*key);
    lock.unlock();
    Result<std::optional<platform::SubmittedJob>> lookup = system_->find_job(asked, job_name);
    lock.lock();
    state_->sending.erase(*key);
    found = state_->keys.find(*key);
    if (found == state_->keys.end()) break;
    if (!lookup) return now({Code::print_failed, std::nullopt, true, {}});
    if (!*lookup) {
      state_->keys.erase(found);
      state_->save();
      break;
    }
    found->second.job = (*lookup)->number;
    found->second.queue = (*lookup)->queue;
    state_->remember_job((*lookup)->number, (*lookup)->queue, true);
    state_->save();
  }

  // The key is written with its request before the job is sent.
  JournalEntry entry;
  entry.key = *key;
  entry.request = job.fingerprint;
  entry.printer = queue;
  entry.since = state_->now();
  state_->make_room();
  state_->keys[*key] = entry;
  state_->sending.insert(*key);
  state_->save();
  lock.unlock();

  const platform::Submission sent = system_->submit_raw(queue, job_name, stream);

  lock.lock();
  state_->sending.erase(*key);
  auto found = state_->keys.find(*key);
  using Outcome = platform::Submission::Outcome;
  if (sent.outcome == Outcome::refused) {
    // Nothing reached the spooler: the key is free again.
    if (found != state_->keys.end()) state_->keys.erase(found);
    state_->save();
    return now({sent.failure, std::nullopt, true, {}});
  }
  if (found != state_->keys.end()) {
    found->second.job = sent.job.number;
    found->second.queue = sent.job.queue;
  }
  state_->remember_job(sent.job.number, sent.job.queue, false);
  state_->save();
  lock.unlock();
  if (sent.outcome == Outcome::sent)
    return answer_job({sent.job.number, sent.job.queue, "queued", {}});
  // A job may exist: the key stays with it, and the answer names it when
  // its number is known.
  std::optional<JobStatus> named;
  if (sent.job.number != 0) {
    Result<JobStatus> status = job_status(sent.job.number);
    named = status ? std::move(*status) : JobStatus{sent.job.number, sent.job.queue, "", {}};
  }
  return now({sent.failure, std::move(named), true, {}});
}

ReceiptStep PrintService::start_on_device(PrintJob job, std::shared_ptr<DevicePrinter> device) {
  const bool names_job = job.names_job();
  const std::optional<std::string> key = job.key;
  const std::chrono::seconds wait = job.wait.value_or(std::chrono::seconds(0));
  std::unique_lock lock(state_->mutex);
  if (key) {
    if (state_->expire()) state_->save();
    if (const auto found = state_->keys.find(*key); found != state_->keys.end()) {
      const JournalEntry& entry = found->second;
      if (entry.request != job.fingerprint)
        return now({Code::key_conflict, std::nullopt, true, {}});
      if (state_->sending.contains(*key)) return now({Code::print_failed, std::nullopt, true, {}});
      // A repeat sends nothing: it answers the first job as it ended.
      JobStatus first{entry.job, entry.queue, entry.state, {}};
      if (const auto known = state_->jobs.find(entry.job); known != state_->jobs.end())
        first.state = known->second.device_state;
      return now({device_failure(first.state), std::move(first), true, {}});
    }
  }
  // The job is sent later, off the caller's thread: it keeps its own bytes.
  if (job.stream) {
    job.encoded.assign(job.stream->begin(), job.stream->end());
    job.stream.reset();
  }
  const std::uint32_t id = state_->next_device_job();
  state_->remember_job(id, device->name(), false, "sending");
  if (key) {
    // The key is written with its request and its job before the job is sent.
    JournalEntry entry;
    entry.key = *key;
    entry.request = job.fingerprint;
    entry.printer = job.printer;
    entry.queue = device->name();
    entry.job = id;
    entry.state = "sending";
    entry.since = state_->now();
    state_->make_room();
    state_->keys[*key] = entry;
    state_->sending.insert(*key);
    state_->save();
  }
  lock.unlock();
  PendingWait pending{JobStatus{id, device->name(), "sending", {}},
                      wait,
                      key.value_or(""),
                      device,
                      std::make_shared<DevicePrinter::Turn>(device->take_turn()),
                      std::make_shared<const PrintJob>(std::move(job)),
                      names_job};
  return {{}, std::move(pending)};
}

ReceiptOutcome PrintService::run_device_job(const PendingWait& pending, bool at_once) {
  std::optional<platform::LinkDeadline> confirm_by;
  if (!at_once && pending.wait.count() > 0)
    confirm_by = platform::LinkClock::now() + std::min(pending.wait, kMaxJobWait);
  const DeviceSend sent =
      pending.device->send(std::move(*pending.turn), pending.order->bytes(), confirm_by);
  std::string state;
  switch (sent.outcome) {
    case DeviceSend::Outcome::refused:
      break;
    case DeviceSend::Outcome::sent:
      state = "sent";
      break;
    case DeviceSend::Outcome::completed:
      state = "completed";
      break;
    case DeviceSend::Outcome::interrupted:
      state = "interrupted";
      break;
  }
  JobStatus job = pending.job;
  {
    const std::lock_guard lock(state_->mutex);
    const bool keyed = !pending.key.empty();
    if (keyed) state_->sending.erase(pending.key);
    const auto found = keyed ? state_->keys.find(pending.key) : state_->keys.end();
    if (state.empty()) {
      // Nothing reached the printer: the key is free again, and no job exists.
      state_->jobs.erase(job.id);
      if (found != state_->keys.end()) {
        state_->keys.erase(found);
        state_->save();
      }
    } else {
      job.state = state;
      auto& record = state_->jobs[job.id];
      record.queue = job.printer;
      record.device_state = state;
      if (found != state_->keys.end()) {
        found->second.state = state;
        found->second.ended = state_->now();
        state_->save();
      }
    }
  }
  if (state.empty()) return {sent.failure, std::nullopt, pending.names_job, sent.reason};
  if (sent.outcome == DeviceSend::Outcome::interrupted)
    return {Code::print_failed, std::move(job), true, sent.reason};
  if (sent.blocked) return {sent.blocked, std::move(job), true, sent.reason};
  return {std::nullopt, std::move(job), pending.names_job, {}};
}

ReceiptStep PrintService::repeat(JobStatus first, std::optional<std::chrono::seconds> wait,
                                 const std::string& key) {
  if (wait) return {{}, PendingWait{std::move(first), *wait, key, {}, {}, {}, true}};
  Result<JobStatus> job = job_status(first.id);
  if (!job) {
    if (job.code() == Code::job_unknown) first.state.clear();
    return now({job.code(), std::move(first), true, {}});
  }
  const std::optional<Code> failure = final_failure({job->state, job->reasons});
  return now({failure, std::move(*job), true, {}});
}

void PrintService::ask_after_overdue_jobs() {
  std::vector<std::pair<std::string, std::uint32_t>> overdue;
  {
    const std::lock_guard lock(state_->mutex);
    overdue = state_->overdue(8);
  }
  // job_status marks the keys of every job it finds ended.
  for (const auto& [key, id] : overdue) (void)job_status(id);
}

std::shared_ptr<PrintService> make_print_service(std::shared_ptr<SettingsFiles> files) {
  return make_print_service(std::shared_ptr(platform::make_print_spooler()), std::move(files));
}

std::shared_ptr<PrintService> make_print_service(std::shared_ptr<platform::PrintSpooler> system,
                                                 std::shared_ptr<SettingsFiles> files) {
  std::unique_ptr<KeyJournal> journal;
  if (files) {
    if (Result<std::filesystem::path> root = files->config_root())
      journal =
          make_file_journal(files, *root / std::string(manifest().identifier) / "print-keys.json");
  }
  return std::make_shared<PrintService>(std::move(system), std::move(journal));
}

Status print_receipt(std::span<const std::uint8_t> body, bool body_is_binary,
                     const HeaderLookup& header, PrintService& service) {
  if (!body_is_binary) return fail(Code::bad_request);
  // Size and option headers count only as visible ASCII and tabs; any other
  // value is as if the header were absent. The printer name is text.
  const auto option = [&](std::string_view name) -> std::optional<std::string> {
    std::optional<std::string> value = header ? header(name) : std::nullopt;
    if (!value || name == kHeaderOrderNames.printer) return value;
    const bool readable = std::all_of(value->begin(), value->end(),
                                      [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
    if (!readable) return std::nullopt;
    return value;
  };
  ReceiptOrder order;
  order.body = body;
  order.names = kHeaderOrderNames;
  order.option = option;
  ReceiptStep step = service.start(order);
  // A device's job runs here, on the command's own thread.
  if (step.wait) step.now = service.finish(*step.wait, true);
  if (step.now.failure) return fail(*step.now.failure);
  return {};
}

Command print_receipt_command(std::shared_ptr<PrintService> service) {
  return Command{.name = "print_receipt",
                 .body = CommandBody::kBytes,
                 .callers = CommandCallers::kLocalPages,
                 .run = [service](const CommandInput& input) -> CommandResult {
                   Status printed =
                       print_receipt(input.bytes, input.binary, input.header, *service);
                   if (!printed.ok()) return printed.error();
                   return nlohmann::ordered_json(nullptr);
                 }};
}

}  // namespace tevara::spooler
