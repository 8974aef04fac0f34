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

// A path as UTF-8 text on every system.
std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// An error in a person's words: its detail, else its code's word.
std::string error_words(const Error& error) {
  return error.detail.empty() ? std::string(error.word()) : error.detail;
}

class FileJournal final : public KeyJournal {
 public:
  FileJournal(std::shared_ptr<SettingsFiles> files, std::filesystem::path path)
      : files_(std::move(files)), path_(std::move(path)) {}
  Result<std::optional<std::string>> read(std::size_t limit) override {
    return files_->read_regular_file(path_, limit);
  }
  Status write(std::string_view text) override {
    return write_file_atomically(*files_, path_, text);
  }
  Result<std::string> set_aside() override {
    const std::filesystem::path copy = unreadable_copy_path(path_);
    if (Status moved = files_->replace_file(path_, copy); !moved) return moved.error();
    return utf8_text(copy);
  }
  bool copy_kept() override {
    const Result<std::optional<std::string>> copy =
        files_->read_regular_file(unreadable_copy_path(path_), 0);
    return !copy || copy->has_value();
  }

 private:
  std::shared_ptr<SettingsFiles> files_;
  std::filesystem::path path_;
};

// The journal of a shell whose data folder cannot be found: nothing to read,
// and no key can be written.
class UnplacedJournal final : public KeyJournal {
 public:
  explicit UnplacedJournal(Error why) : why_(std::move(why)) {}
  Result<std::optional<std::string>> read(std::size_t) override {
    return std::optional<std::string>();
  }
  Status write(std::string_view) override { return why_; }
  Result<std::string> set_aside() override { return why_; }
  bool copy_kept() override { return false; }

 private:
  Error why_;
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
  // When a damaged journal was found, while it is being mended (its copy is
  // still there), and what was wrong with it.
  std::optional<WallClock::time_point> damaged;
  std::string damage;
  std::string copy;
  bool found_now = false;
  bool noticed = false;  // the start page has been told
  // A damaged journal that could not be set aside: it is never written over.
  bool keep_unwritten = false;
  // Why the last write failed; empty once one succeeds.
  std::string write_fault;
  // Each printer's state and reasons as last seen, for the log's changes.
  std::map<std::string, std::string> seen;

  WallClock::time_point now() const { return options.now(); }

  // Writes every key. False when the journal did not take them; the first
  // failure of a run of them is said once.
  bool save() {
    if (!journal) return true;
    std::vector<JournalEntry> entries;
    entries.reserve(keys.size());
    for (const auto& [key, entry] : keys) entries.push_back(entry);
    const Status written =
        keep_unwritten
            ? Status(fail(Code::key_not_recorded, "the damaged journal could not be set aside"))
            : journal->write(serialize_journal(entries, damaged));
    if (written) {
      write_fault.clear();
      return true;
    }
    if (write_fault.empty())
      log_event("printer",
                "the print key journal could not be written, so keyed prints are refused: " +
                    error_words(written.error()));
    write_fault = error_words(written.error());
    return false;
  }

  // Whether the keys a damaged journal lost may still be alive: for a key's
  // lifetime after it was found. Where a job that printed cannot be looked
  // up (the shop's own printers number no jobs; winspool forgets a printed
  // job), an unknown key is refused until then: the jobs of the run that
  // wrote the journal that were still queued are found by their names, and
  // those that had ended had ended before it was found (no job of the shop's
  // printers outlives its run), and a key lives that long after its job.
  bool lost_keys_live() const { return damaged && now() - *damaged < options.lifetime; }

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

  // At most `most` keys: those that go first (goes_first) go, never one
  // whose job is being sent. Linear in the keys on average.
  void trim(std::size_t most) {
    if (keys.size() <= most) return;
    using Item = std::map<std::string, JournalEntry>::iterator;
    std::vector<Item> candidates;
    candidates.reserve(keys.size());
    for (auto it = keys.begin(); it != keys.end(); ++it) {
      if (!sending.contains(it->first)) candidates.push_back(it);
    }
    const std::size_t drop = std::min(keys.size() - most, candidates.size());
    const auto cut = candidates.begin() + static_cast<std::ptrdiff_t>(drop);
    std::nth_element(candidates.begin(), cut, candidates.end(),
                     [](Item a, Item b) { return goes_first(a->second, b->second); });
    for (auto it = candidates.begin(); it != cut; ++it) keys.erase(*it);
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
  State& state = *state_;
  // Read as a regular file only, never waited on, and no longer than a
  // journal of as many keys as are kept can be.
  const Result<std::optional<std::string>> text =
      state.journal->read(max_journal_bytes(state.options.capacity));
  JournalRead read;
  if (!text) {
    read.fault = error_words(text.error());
  } else if (*text) {
    read = read_journal(**text, state.options.capacity);
  }
  // Keys left out for want of room go from the file too.
  bool changed = read.dropped > 0;
  if (!read.fault.empty()) {
    // Damaged: what it holds is kept whole beside it before anything is
    // written over it, and until it is mended a key it does not hold may
    // have printed.
    Result<std::string> copy = state.journal->set_aside();
    state.damage = read.fault;
    state.found_now = true;
    if (copy) {
      state.damaged = state.now();
      state.copy = std::move(*copy);
      changed = true;
      log_event("printer", "the print key journal was damaged (" + read.fault +
                               ") and is kept as " + state.copy +
                               "; until that copy is removed, a receipt's key that the journal "
                               "does not hold is first looked up in the print queue");
    } else {
      state.keep_unwritten = true;
      state.write_fault =
          "the damaged journal could not be set aside: " + error_words(copy.error());
      log_event("printer", "the print key journal was damaged (" + read.fault + ") and " +
                               state.write_fault + "; keyed prints are refused");
    }
  } else if (read.damaged) {
    // A journal found damaged earlier is mended once its copy is gone.
    if (state.journal->copy_kept()) {
      state.damaged = read.damaged;
      state.damage = "found damaged earlier";
    } else {
      changed = true;
    }
  }
  for (JournalEntry& entry : read.entries) {
    // A device's job that was being sent when the shell ended may have
    // printed in part: it never goes out again.
    if (entry.state == "sending") entry.state = "interrupted";
    state_->remember_job(entry.job, entry.queue, true, entry.state);
    if (entry.job != 0) state_->jobs[entry.job].sent = entry.since;
    std::string key = entry.key;
    state_->keys.emplace(std::move(key), std::move(entry));
  }
  if (state_->expire() || changed) state_->save();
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

std::optional<nlohmann::ordered_json> PrintService::journal_notice() {
  const JournalHealth health = journal_health();
  const std::lock_guard lock(state_->mutex);
  if (!health.found_now || !health.problem || state_->noticed) return std::nullopt;
  state_->noticed = true;
  return nlohmann::ordered_json{
      {"problem", word_of(*health.problem)}, {"copy", health.copy}, {"detail", state_->damage}};
}

JournalHealth PrintService::journal_health() const {
  const std::lock_guard lock(state_->mutex);
  JournalHealth health;
  health.copy = state_->copy;
  health.found_now = state_->found_now;
  if (!state_->write_fault.empty()) {
    health.problem = Code::key_not_recorded;
    health.detail = state_->write_fault;
  } else if (state_->damaged) {
    health.problem = Code::journal_damaged;
    health.detail = state_->damage;
  }
  return health;
}

std::vector<std::string> PrintService::list_printers() {
  std::vector<std::string> names;
  for (const std::shared_ptr<DevicePrinter>& device : devices_) names.push_back(device->name());
  for (std::string& queue : system_->queue_names()) {
    if (!device_for(queue)) names.push_back(std::move(queue));
  }
  return names;
}

std::vector<PrinterStatus> PrintService::shop_printers() {
  std::vector<PrinterStatus> out;
  for (const std::shared_ptr<DevicePrinter>& device : devices_)
    out.push_back(device_status(*device, device->look()));
  return out;
}

std::vector<PrinterStatus> PrintService::printer_details() {
  std::vector<PrinterStatus> out = shop_printers();
  const bool device_default = device_for(std::nullopt) != nullptr;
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
    if (verdict.done) {
      // Gone without a word of how it ended: answered as a job the spooler
      // no longer knows.
      if (verdict.code == Code::job_unknown) job->state.clear();
      return {verdict.code, std::move(*job), true, {}};
    }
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
  // A name longer than any printer's is no printer's; it is not journalled.
  if (job.key && job.printer && job.printer->size() > kMaxJournalledName)
    return now({Code::no_such_printer, std::nullopt, names_job, {}});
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
  // While a damaged journal is being mended, a key it does not hold may
  // have printed before: it is looked up by its job's name first, as a key
  // whose job's number was lost is.
  bool unsure = false;
  if (state_->damaged && !state_->keys.contains(*key)) {
    JournalEntry entry;
    entry.key = *key;
    entry.request = job.fingerprint;
    entry.printer = queue;
    entry.since = state_->now();
    state_->keys.emplace(*key, std::move(entry));
    unsure = true;
  }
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
    if (!lookup) {
      // Nothing was sent: a key only looked up for the damaged journal is free again.
      if (unsure && found->second.job == 0) state_->keys.erase(found);
      return now({Code::print_failed, std::nullopt, true, {}});
    }
    if (!*lookup) {
      state_->keys.erase(found);
      // A spooler that forgets a job once it has printed cannot tell a key
      // the damaged journal lost from a new one.
      if (unsure && !system_->lists_printed_jobs() && state_->lost_keys_live())
        return now({Code::journal_damaged, std::nullopt, true, {}});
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
  if (!state_->save()) {
    // A key the journal does not hold cannot protect a retry: nothing is sent.
    state_->keys.erase(*key);
    return now({Code::key_not_recorded, std::nullopt, true, {}});
  }
  state_->sending.insert(*key);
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
    // A printer numbers no jobs: a key of a damaged journal cannot be
    // looked up there.
    if (state_->lost_keys_live()) return now({Code::journal_damaged, std::nullopt, true, {}});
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
    if (!state_->save()) {
      state_->keys.erase(*key);
      state_->jobs.erase(id);
      return now({Code::key_not_recorded, std::nullopt, true, {}});
    }
    state_->sending.insert(*key);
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
  if (failure == Code::job_unknown) job->state.clear();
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
    else
      journal = std::make_unique<UnplacedJournal>(root.error());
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
