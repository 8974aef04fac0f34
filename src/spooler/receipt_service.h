// The receipt service: the shell's whole print feature. It reads a receipt
// or drawer order (pixels or an encoded stream, printer, options, key,
// wait), keeps the idempotency keys and their journal, sends the job through
// the system's spooler (platform::PrintSpooler), waits for its outcome, and
// answers for printers and jobs. It knows nothing of HTTP: the bridge and
// the print_receipt command turn its outcomes into their own answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "escpos/receipt_options.h"
#include "lib/result.h"
#include "lib/settings.h"
#include "platform/print_spooler.h"
#include "spooler/codes.h"
#include "spooler/job_watch.h"
#include "spooler/printer_state.h"

namespace tevara::spooler {

// The document name of every receipt job; a job with a key is called
// "<kJobName> <key>", so that it can be found again by its key.
inline constexpr char kJobName[] = "Tevara receipt";

// The longest wait for a job's outcome.
inline constexpr std::chrono::seconds kMaxJobWait{60};

// A key is 1 to 64 visible ASCII characters (no space, no controls).
bool is_valid_key(std::string_view key);

// A printer as the page sees it.
struct PrinterStatus {
  std::string name;
  bool is_default = false;
  std::string state;                 // one of printer_state_words()
  std::vector<std::string> reasons;  // "paper_out", "cover_open", ..., "other:<system text>"
  std::uint32_t jobs = 0;            // jobs waiting in its queue
};

// A job the shell sent, as the spooler last described it. An empty state:
// the spooler no longer knows the job (job_unknown).
struct JobStatus {
  std::uint32_t id = 0;  // the spooler's job number
  std::string printer;   // the queue it went to
  std::string state;     // "queued", "held", "printing", "stopped", "completed",
                         // "canceled", "aborted", "gone"
  std::vector<std::string> reasons;
};

// The names a caller gives the receipt's size and options, the printer, the
// key and the wait (an empty name: the caller has no such option).
struct OrderNames {
  escpos::ReceiptOptionNames receipt;
  std::string_view printer, key, wait;
};
// The bridge's "/print" and "/drawer": in the query.
inline constexpr OrderNames kQueryOrderNames = {
    {"width", "height", "threshold", "cut", "drawer", "compact"}, "printer", "key", "wait"};
// The print_receipt command: in "x-" request headers, without key or wait.
inline constexpr OrderNames kHeaderOrderNames = {
    {"x-width", "x-height", "x-threshold", "x-cut", "x-drawer", "x-compact"}, "x-printer", "", ""};

// One order. A receipt carries its pixels (`body`) or the stream encoded from
// them as they arrived (`stream`); a drawer order only opens the drawer.
// `option` gives the named values (see OrderNames).
struct ReceiptOrder {
  enum class Kind { receipt, drawer };
  Kind kind = Kind::receipt;
  std::span<const std::uint8_t> body;
  std::optional<std::span<const std::uint8_t>> stream;
  OrderNames names = kQueryOrderNames;
  escpos::OptionLookup option;
};

// What came of an order, a repeat or a wait. `failure` is empty when it
// went well. `names_job` is set when the order had a key or a wait: its
// answer then names the job (`job`, when one exists).
struct ReceiptOutcome {
  std::optional<Code> failure;
  std::optional<JobStatus> job;
  bool names_job = false;
  bool ok() const { return !failure; }
};

// A job whose outcome is to be waited for, off the caller's thread.
struct PendingWait {
  JobStatus job;
  std::chrono::seconds wait{0};
  std::string key;  // empty: none
};

// The first step of an order: its outcome now, or a wait to run.
struct ReceiptStep {
  ReceiptOutcome now;
  std::optional<PendingWait> wait;
};

// Where the keys are kept across runs: one small file, written whole.
class KeyJournal {
 public:
  virtual ~KeyJournal() = default;
  virtual std::optional<std::string> read() = 0;
  virtual Status write(std::string_view text) = 0;
};
// The journal at `path`, written through write_file_atomically.
std::unique_ptr<KeyJournal> make_file_journal(std::shared_ptr<SettingsFiles> files,
                                              std::filesystem::path path);

class ReceiptService {
 public:
  using WallClock = std::chrono::system_clock;
  struct Options {
    // A key lives until its job has ended, then this long.
    std::chrono::seconds lifetime = std::chrono::minutes(10);
    std::size_t capacity = 4096;  // keys kept, and jobs answered for
    std::function<WallClock::time_point()> now = [] { return WallClock::now(); };
    // The time between two looks at a waited-for job.
    std::chrono::milliseconds look_interval =
        std::chrono::duration_cast<std::chrono::milliseconds>(JobWatch::kInterval);
  };

  // `journal` may be null: the keys then live in memory only.
  ReceiptService(std::shared_ptr<platform::PrintSpooler> system,
                 std::unique_ptr<KeyJournal> journal);
  ReceiptService(std::shared_ptr<platform::PrintSpooler> system,
                 std::unique_ptr<KeyJournal> journal, Options options);
  ~ReceiptService();
  ReceiptService(const ReceiptService&) = delete;
  ReceiptService& operator=(const ReceiptService&) = delete;

  // An order: read, checked against its key, sent at most once per key.
  // Failures before anything is sent: bad_request (unusable size, pixels,
  // wait or key), key_conflict (the key was used for another request).
  ReceiptStep start(const ReceiptOrder& order);

  // Waits until the job has printed or failed, or the wait is up (at once
  // when `at_once`). A printer that keeps the job from printing for a second
  // ends the wait early with its code; the job stays queued.
  ReceiptOutcome finish(const PendingWait& wait, bool at_once);

  // Sends the bytes as one RAW job to the named printer (trimmed of Unicode
  // white space) or, when no name or a blank one is given, to the default
  // printer, without key or wait. Failures: no_printer, printer_unavailable,
  // print_failed.
  Result<JobStatus> send(const std::optional<std::string>& printer,
                         std::span<const std::uint8_t> bytes);

  // The printer names in the order the spooler gives them; empty when the
  // printers cannot be listed.
  std::vector<std::string> list_printers();
  // Every printer with its state, in the order of list_printers(). A state
  // other than the one last seen (a printer seen first, one gone) is logged.
  std::vector<PrinterStatus> printer_details();

  // A job sent from here (this run, or a journalled one of an earlier run)
  // in the last 10 minutes, as the system describes it now. Failures:
  // job_unknown (never sent from here, forgotten, or no longer known to the
  // spooler after a restart), printer_unavailable (the spooler cannot be asked).
  Result<JobStatus> job_status(std::uint32_t id);
  // The same as an outcome: the job, or the failure (job_unknown with the
  // id asked for, printer_unavailable).
  ReceiptOutcome look_up(std::uint32_t id);

  // The keys kept now.
  std::size_t keys() const;

 private:
  struct State;
  ReceiptStep repeat(JobStatus first, std::optional<std::chrono::seconds> wait,
                     const std::string& key);
  void ask_after_overdue_jobs();
  void note_states(const std::vector<PrinterStatus>& printers);
  std::shared_ptr<platform::PrintSpooler> system_;
  std::unique_ptr<State> state_;
};

// The service over the running system's spooler, its keys journalled in
// "print-keys.json" in the user's data folder, beside config.json (none
// without `files`).
std::shared_ptr<ReceiptService> make_receipt_service(std::shared_ptr<SettingsFiles> files);
// The same over another spooler.
std::shared_ptr<ReceiptService> make_receipt_service(std::shared_ptr<platform::PrintSpooler> system,
                                                     std::shared_ptr<SettingsFiles> files);

// The print_receipt command: the pixels are the raw body of the call, the
// options its "x-" headers. A size or option header counts only when its value
// is visible ASCII and tabs; "x-printer" is taken as any UTF-8 text. Failures:
// bad_request (a body that is not raw binary data, a missing or unusable
// size, pixels that do not fit the size) and those of a send.
using HeaderLookup = std::function<std::optional<std::string>(std::string_view name)>;
Status print_receipt(std::span<const std::uint8_t> body, bool body_is_binary,
                     const HeaderLookup& header, ReceiptService& service);

}  // namespace tevara::spooler
