#include "spooler/receipt_service.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <thread>
#include <utility>

#include "escpos/escpos.h"
#include "lib/event_log.h"
#include "lib/manifest.h"
#include "spooler/job_watch.h"
#include "spooler/key_journal.h"
#include "spooler/printer_name.h"
#include "spooler/printer_state.h"

namespace tevara::spooler {
namespace {

using WallClock = ReceiptService::WallClock;
using Bytes = std::vector<std::uint8_t>;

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

// The fingerprint of a request: its kind, printer, options and a digest of
// the bytes it prints, as 64 hex digits.
std::string fingerprint(const ReceiptOrder& order, const std::optional<std::string>& printer,
                        std::span<const std::uint8_t> stream) {
  std::string head = order.kind == ReceiptOrder::Kind::drawer ? "drawer" : "print";
  head += '\0';
  head += printer ? "=" + *printer : std::string("default");
  if (order.kind == ReceiptOrder::Kind::receipt) {
    const escpos::ReceiptOptionNames& n = order.names.receipt;
    for (const std::string_view name :
         {n.width, n.height, n.threshold, n.cut, n.drawer, n.compact}) {
      head += '\0';
      head += name;
      if (const std::optional<std::string> value = order.option(name)) head += "=" + *value;
    }
  }
  if (sodium_init() < 0) return {};
  unsigned char body[crypto_generichash_BYTES];
  crypto_generichash(body, sizeof body, stream.data(), stream.size(), nullptr, 0);
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(head.data()),
                            head.size() + 1);  // with the terminating NUL
  crypto_generichash_update(&state, body, sizeof body);
  unsigned char out[crypto_generichash_BYTES];
  crypto_generichash_final(&state, out, sizeof out);
  char hex[crypto_generichash_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, out, sizeof out);
  return hex;
}

std::optional<std::chrono::seconds> parse_wait(std::string_view text) {
  unsigned seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || text.size() > 2 || error != std::errc() || end != text.data() + text.size() ||
      seconds > kMaxJobWait.count())
    return std::nullopt;
  return std::chrono::seconds(seconds);
}

std::optional<Code> code_of_failure(const std::string& text) {
  return code_named(text).value_or(Code::print_failed);
}

ReceiptStep now(ReceiptOutcome outcome) {
  return {std::move(outcome), std::nullopt};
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

bool is_valid_key(std::string_view key) {
  if (key.empty() || key.size() > 64) return false;
  for (const char c : key) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

std::unique_ptr<KeyJournal> make_file_journal(std::shared_ptr<SettingsFiles> files,
                                              std::filesystem::path path) {
  return std::make_unique<FileJournal>(std::move(files), std::move(path));
}

// The keys and the jobs sent from here. Every member is guarded by `mutex`;
// the spooler is never asked while it is held.
struct ReceiptService::State {
  struct Job {
    std::string queue;
    WallClock::time_point sent;
    bool from_journal = false;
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
      log_event("printer", "the print key journal could not be written: " + written.error());
  }

  void remember_job(std::uint32_t id, std::string queue, bool from_journal) {
    if (id == 0) return;
    jobs[id] = Job{std::move(queue), now(), from_journal};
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

ReceiptService::ReceiptService(std::shared_ptr<platform::PrintSpooler> system,
                               std::unique_ptr<KeyJournal> journal)
    : ReceiptService(std::move(system), std::move(journal), Options{}) {}

ReceiptService::ReceiptService(std::shared_ptr<platform::PrintSpooler> system,
                               std::unique_ptr<KeyJournal> journal, Options options)
    : system_(std::move(system)), state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  state_->journal = std::move(journal);
  if (!state_->journal) return;
  const std::optional<std::string> text = state_->journal->read();
  if (!text) return;
  for (JournalEntry& entry : parse_journal(*text)) {
    state_->remember_job(entry.job, entry.queue, true);
    if (entry.job != 0) state_->jobs[entry.job].sent = entry.since;
    std::string key = entry.key;
    state_->keys.emplace(std::move(key), std::move(entry));
  }
  if (state_->expire()) state_->save();
}

ReceiptService::~ReceiptService() = default;

std::size_t ReceiptService::keys() const {
  const std::lock_guard lock(state_->mutex);
  return state_->keys.size();
}

std::vector<std::string> ReceiptService::list_printers() {
  return system_->queue_names();
}

std::vector<PrinterStatus> ReceiptService::printer_details() {
  std::vector<PrinterStatus> out;
  for (const platform::QueueFacts& facts : system_->queues()) {
    PrinterCondition condition = describe_printer(facts);
    out.push_back(PrinterStatus{facts.name, facts.is_default, std::move(condition.state),
                                std::move(condition.reasons), facts.jobs});
  }
  note_states(out);
  return out;
}

void ReceiptService::note_states(const std::vector<PrinterStatus>& printers) {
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

Result<JobStatus> ReceiptService::send(const std::optional<std::string>& printer,
                                       std::span<const std::uint8_t> bytes) {
  const platform::Submission sent =
      system_->submit_raw(chosen_printer_name(printer), kJobName, bytes);
  if (sent.outcome != platform::Submission::Outcome::sent) return fail(sent.failure);
  const std::lock_guard lock(state_->mutex);
  state_->expire();
  state_->remember_job(sent.job.number, sent.job.queue, false);
  return JobStatus{sent.job.number, sent.job.queue, "queued", {}};
}

Result<JobStatus> ReceiptService::job_status(std::uint32_t id) {
  std::string queue;
  bool from_journal = false;
  {
    const std::lock_guard lock(state_->mutex);
    const auto found = state_->jobs.find(id);
    if (found == state_->jobs.end() ||
        (state_->now() - found->second.sent >= state_->options.lifetime && !state_->key_holds(id)))
      return fail("job_unknown");
    queue = found->second.queue;
    from_journal = found->second.from_journal;
  }
  Result<std::optional<platform::JobFacts>> facts = system_->job(queue, id);
  if (!facts) return fail(facts.error());
  // A job sent before a restart that the spooler no longer lists: whether it
  // printed cannot be told.
  if (!*facts && from_journal) {
    const std::lock_guard lock(state_->mutex);
    if (state_->mark_ended(id)) state_->save();
    return fail("job_unknown");
  }
  JobCondition condition = describe_job(*facts);
  if (is_final(condition)) {
    const std::lock_guard lock(state_->mutex);
    if (state_->mark_ended(id)) state_->save();
  }
  return JobStatus{id, queue, std::move(condition.state), std::move(condition.reasons)};
}

ReceiptOutcome ReceiptService::look_up(std::uint32_t id) {
  Result<JobStatus> job = job_status(id);
  if (!job) return {code_of_failure(job.error()), JobStatus{id, {}, {}, {}}, true};
  return {std::nullopt, std::move(*job), true};
}

ReceiptOutcome ReceiptService::finish(const PendingWait& pending, bool at_once) {
  using Clock = JobWatch::Clock;
  const auto limit = std::clamp<Clock::duration>(at_once ? std::chrono::seconds(0) : pending.wait,
                                                 Clock::duration::zero(), kMaxJobWait);
  JobWatch watch(Clock::now(), limit, state_->options.look_interval);
  for (;;) {
    const auto now = Clock::now();
    Result<JobStatus> job = job_status(pending.job.id);
    if (!job) {
      JobStatus last = pending.job;
      if (job.error() == "job_unknown") last.state.clear();
      return {code_of_failure(job.error()), std::move(last), true};
    }
    const JobCondition condition{job->state, job->reasons};
    std::optional<PrinterCondition> printer;
    if (!is_final(condition)) {
      if (Result<platform::QueueFacts> facts = system_->queue(job->printer))
        printer = describe_printer(*facts);
    }
    const JobWatch::Verdict verdict = watch.look(condition, printer, now);
    if (verdict.done) return {verdict.code, std::move(*job), true};
    std::this_thread::sleep_until(watch.next_look(now));
  }
}

ReceiptStep ReceiptService::start(const ReceiptOrder& order) {
  const OrderNames& names = order.names;
  const auto named = [&](std::string_view name) -> std::optional<std::string> {
    if (name.empty() || !order.option) return std::nullopt;
    return order.option(name);
  };
  // 1. The key and the wait.
  std::optional<std::string> key = named(names.key);
  std::optional<std::chrono::seconds> wait;
  if (const std::optional<std::string> text = named(names.wait)) {
    wait = parse_wait(*text);
    if (!wait) return now({Code::bad_request, std::nullopt, false});
  }
  if (key && !is_valid_key(*key)) return now({Code::bad_request, std::nullopt, false});
  const bool names_job = key || wait;

  // 2. The bytes.
  Bytes encoded;
  std::span<const std::uint8_t> stream;
  if (order.kind == ReceiptOrder::Kind::drawer) {
    encoded = escpos::drawer_only_stream();
    stream = encoded;
  } else if (order.stream) {
    stream = *order.stream;
  } else {
    const Result<escpos::ReceiptRequest> request =
        escpos::read_receipt_request(names.receipt, order.option);
    if (!request) return now({Code::bad_request, std::nullopt, false});
    Result<escpos::Bytes> made =
        escpos::encode_receipt(request->width, request->height, order.body, request->options);
    if (!made) return now({Code::bad_request, std::nullopt, false});
    encoded = std::move(*made);
    stream = encoded;
  }
  // 3. The printer.
  std::optional<std::string> printer = named(names.printer);
  if (printer) printer = chosen_printer_name(printer_name_text(*printer));

  const auto answer_job = [&](JobStatus job) -> ReceiptStep {
    if (wait) return {{}, PendingWait{std::move(job), *wait, key.value_or("")}};
    return now({std::nullopt, std::move(job), names_job});
  };

  // 4. Without a key: sent as it comes.
  if (!key) {
    Result<JobStatus> sent = send(printer, stream);
    if (!sent) return now({code_of_failure(sent.error()), std::nullopt, names_job});
    return answer_job(std::move(*sent));
  }

  // 5. With a key: once.
  const std::string request = fingerprint(order, printer, stream);
  const std::string job_name = job_name_for(key);
  ask_after_overdue_jobs();
  std::unique_lock lock(state_->mutex);
  if (state_->expire()) state_->save();
  for (;;) {
    auto found = state_->keys.find(*key);
    if (found == state_->keys.end()) break;
    JournalEntry& entry = found->second;
    if (entry.request != request) return now({Code::key_conflict, std::nullopt, true});
    if (state_->sending.contains(*key)) return now({Code::print_failed, std::nullopt, true});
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
    if (!lookup) return now({Code::print_failed, std::nullopt, true});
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
  entry.request = request;
  entry.printer = printer;
  entry.since = state_->now();
  state_->make_room();
  state_->keys[*key] = entry;
  state_->sending.insert(*key);
  state_->save();
  lock.unlock();

  const platform::Submission sent = system_->submit_raw(printer, job_name, stream);

  lock.lock();
  state_->sending.erase(*key);
  auto found = state_->keys.find(*key);
  using Outcome = platform::Submission::Outcome;
  if (sent.outcome == Outcome::refused) {
    // Nothing reached the spooler: the key is free again.
    if (found != state_->keys.end()) state_->keys.erase(found);
    state_->save();
    return now({code_of_failure(sent.failure), std::nullopt, true});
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
  std::optional<JobStatus> job;
  if (sent.job.number != 0) {
    Result<JobStatus> status = job_status(sent.job.number);
    job = status ? std::move(*status) : JobStatus{sent.job.number, sent.job.queue, "", {}};
  }
  return now({code_of_failure(sent.failure), std::move(job), true});
}

ReceiptStep ReceiptService::repeat(JobStatus first, std::optional<std::chrono::seconds> wait,
                                   const std::string& key) {
  if (wait) return {{}, PendingWait{std::move(first), *wait, key}};
  Result<JobStatus> job = job_status(first.id);
  if (!job) {
    if (job.error() == "job_unknown") first.state.clear();
    return now({code_of_failure(job.error()), std::move(first), true});
  }
  const std::optional<Code> failure = final_failure({job->state, job->reasons});
  return now({failure, std::move(*job), true});
}

void ReceiptService::ask_after_overdue_jobs() {
  std::vector<std::pair<std::string, std::uint32_t>> overdue;
  {
    const std::lock_guard lock(state_->mutex);
    overdue = state_->overdue(8);
  }
  // job_status marks the keys of every job it finds ended.
  for (const auto& [key, id] : overdue) (void)job_status(id);
}

std::shared_ptr<ReceiptService> make_receipt_service(std::shared_ptr<SettingsFiles> files) {
  return make_receipt_service(std::shared_ptr(platform::make_print_spooler()), std::move(files));
}

std::shared_ptr<ReceiptService> make_receipt_service(std::shared_ptr<platform::PrintSpooler> system,
                                                     std::shared_ptr<SettingsFiles> files) {
  std::unique_ptr<KeyJournal> journal;
  if (files) {
    if (Result<std::filesystem::path> root = files->config_root())
      journal =
          make_file_journal(files, *root / std::string(manifest().identifier) / "print-keys.json");
  }
  return std::make_shared<ReceiptService>(std::move(system), std::move(journal));
}

Status print_receipt(std::span<const std::uint8_t> body, bool body_is_binary,
                     const HeaderLookup& header, ReceiptService& service) {
  if (!body_is_binary) return fail("bad_request");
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
  const ReceiptStep step = service.start(order);
  if (step.now.failure) return fail(std::string(word_of(*step.now.failure)));
  return {};
}

}  // namespace tevara::spooler
