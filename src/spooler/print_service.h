// The print service: the shell's whole print feature for jobs of any kind
// (a receipt's stream, the drawer's pulse, a label). It keeps the
// idempotency keys and their journal, sends each job once per key to the
// printer the page names (one of the shop's own devices, reached over its
// link: device_printer.h; or a queue of the system's spooler,
// platform::PrintSpooler), waits for its outcome, and answers for printers
// and jobs. What makes a job's bytes is print_orders.h's; it knows nothing
// of HTTP: the bridge's rows and the print_receipt command turn its outcomes
// into their own answers.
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

#include "lib/codes.h"
#include "lib/commands.h"
#include "lib/result.h"
#include "lib/settings.h"
#include "platform/print_spooler.h"
#include "spooler/device_printer.h"
#include "spooler/job_watch.h"
#include "spooler/print_orders.h"
#include "spooler/printer_state.h"

namespace tevara::spooler {

// A printer as the page sees it.
struct PrinterStatus {
  std::string name;
  bool is_default = false;
  std::string state;                 // one of printer_state_words()
  std::vector<std::string> reasons;  // "paper_out", "cover_open", ..., "other:<system text>"
  std::uint32_t jobs = 0;            // jobs waiting in its queue
  PrinterSensors sensors;
};

// A job the shell sent, as its printer last described it. An empty state:
// the spooler no longer knows the job (job_unknown).
struct JobStatus {
  std::uint32_t id = 0;  // the spooler's job number, or the shell's own for a device's job
  std::string printer;   // the queue or the device it went to
  std::string state;     // "queued", "held", "printing", "stopped", "completed",
                         // "canceled", "aborted", "deleted", "gone"; a device's job:
                         // "sent", "completed", "interrupted"
  std::vector<std::string> reasons;
};

// The ids of jobs sent to the shop's own devices start here: no spooler
// numbers its jobs this high.
inline constexpr std::uint32_t kFirstDeviceJob = 0x80000000u;

// What came of an order, a repeat or a wait. `failure` is empty when it
// went well. `names_job` is set when the order had a key or a wait: its
// answer then names the job (`job`, when one exists). `reason`: a device's
// own words for a failure ("connection refused").
struct ReceiptOutcome {
  std::optional<Code> failure;
  std::optional<JobStatus> job;
  bool names_job = false;
  std::string reason;
  bool ok() const { return !failure; }
};

// What runs off the caller's thread: the wait for a spooler job's outcome,
// or a device's job (its send in its turn, and the wait for the printer's
// word that it printed).
struct PendingWait {
  JobStatus job;
  std::chrono::seconds wait{0};
  std::string key;  // empty: none
  // A device's job.
  std::shared_ptr<DevicePrinter> device = nullptr;
  std::shared_ptr<DevicePrinter::Turn> turn = nullptr;
  std::shared_ptr<const PrintJob> order = nullptr;
  bool names_job = true;
};

// The first step of an order: its outcome now, or the work to run.
struct ReceiptStep {
  ReceiptOutcome now;
  std::optional<PendingWait> wait;
};

// Where the keys are kept across runs: one small file, written whole.
class KeyJournal {
 public:
  virtual ~KeyJournal() = default;
  // Its text, of at most `limit` bytes; nothing when there is none; a
  // failure (with the reason as the detail) when something is there that
  // is not such a file or cannot be read.
  virtual Result<std::optional<std::string>> read(std::size_t limit) = 0;
  virtual Status write(std::string_view text) = 0;
  // Moves what is there out of the way, whole, to a copy beside it for a
  // person to look at (as settings keep an unreadable file); its path.
  virtual Result<std::string> set_aside() = 0;
  // Whether such a copy is still there.
  virtual bool copy_kept() = 0;
};
// The journal at `path`, written through write_file_atomically, read as a
// regular file only (SettingsFiles::read_regular_file), set aside as
// "<path>.unreadable".
std::unique_ptr<KeyJournal> make_file_journal(std::shared_ptr<SettingsFiles> files,
                                              std::filesystem::path path);

// What the cashier and a support person are told of the journal. `problem`:
// journal_damaged while a journal found damaged is being mended (its copy
// is still there), key_not_recorded while keys cannot be written (none when
// all is well). `detail`: what is wrong, in the reader's or the system's
// words; `copy`: where the damaged journal was set aside; `found_now`: this
// run found it damaged (the start says so once).
struct JournalHealth {
  std::optional<Code> problem;
  std::string detail;
  std::string copy;
  bool found_now = false;
};

class PrintService {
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
  PrintService(std::shared_ptr<platform::PrintSpooler> system, std::unique_ptr<KeyJournal> journal);
  PrintService(std::shared_ptr<platform::PrintSpooler> system, std::unique_ptr<KeyJournal> journal,
               Options options);
  ~PrintService();
  PrintService(const PrintService&) = delete;
  PrintService& operator=(const PrintService&) = delete;

  // The shop's own printers (receipt and label devices), before any order:
  // a name the page gives is one of them first, else a queue of the spooler.
  void set_devices(std::vector<std::shared_ptr<DevicePrinter>> devices);

  // An order: read, checked against its key, sent at most once per key.
  // Failures before anything is sent: bad_request (unusable size, pixels,
  // wait or key), key_conflict (the key was used for another request),
  // key_not_recorded (the key could not be written to the journal: a key
  // the journal does not hold cannot protect a retry), journal_damaged (a
  // key unknown to a journal found damaged in the last ten minutes, for one
  // of the shop's own printers, where no job can be looked up).
  // While a damaged journal is being mended, a key it does not hold is
  // first looked up in the spooler by its job's name before anything is
  // sent.
  ReceiptStep start(const ReceiptOrder& order);
  ReceiptStep start(PrintJob job);

  // Runs what start left: a device's job in its turn; then waits until the
  // job has printed or failed, or the wait is up (at once when `at_once`). A
  // printer that keeps the job from printing for a second ends the wait
  // early with its code; the job stays queued.
  ReceiptOutcome finish(const PendingWait& wait, bool at_once);

  // Sends the bytes as one RAW job to the named printer (trimmed of Unicode
  // white space) or, when no name or a blank one is given, to the default
  // printer, without key or wait. Failures: no_printer, printer_unavailable,
  // print_failed.
  Result<JobStatus> send(const std::optional<std::string>& printer,
                         std::span<const std::uint8_t> bytes);

  // The printer names: the shop's own, then the spooler's queues in the
  // order it gives them (empty when they cannot be listed).
  std::vector<std::string> list_printers();
  // Every printer with its state, in the order of list_printers(). A state
  // other than the one last seen (a printer seen first, one gone) is logged.
  std::vector<PrinterStatus> printer_details();
  // The shop's own printers alone (those of the devices file), with their
  // own word.
  std::vector<PrinterStatus> shop_printers();

  // The cash drawer of a printer as its sensor tells it: "open" or
  // "closed", from the printer itself ("printer"); a system queue cannot
  // tell ("spooler", no drawer). With `wait_closed` the answer comes once the
  // drawer is shut or the time is up (at most a minute; the state then as it
  // is). Failures: no_such_printer, printer_unavailable (with the link's
  // reason), no_printer.
  struct DrawerState {
    std::string printer;
    std::string drawer;  // empty: not known
    std::string source;
    std::string reason;  // why a printer that says nothing could not be asked
  };
  Result<DrawerState> drawer_state(const std::optional<std::string>& printer,
                                   std::chrono::seconds wait_closed);

  // A job sent from here (this run, or a journalled one of an earlier run)
  // in the last 10 minutes, as the printer describes it now. Failures:
  // job_unknown (never sent from here, forgotten, or no longer known to the
  // spooler after a restart), printer_unavailable (the spooler cannot be asked).
  Result<JobStatus> job_status(std::uint32_t id);
  // The same as an outcome: the job, or the failure (job_unknown with the
  // id asked for, printer_unavailable).
  ReceiptOutcome look_up(std::uint32_t id);

  // The keys kept now.
  std::size_t keys() const;

  // The journal's condition, for the support view.
  JournalHealth journal_health() const;
  // What the start page tells the cashier, once a run, of a journal this run
  // found damaged: {"problem": "journal_damaged" (set aside, being mended) or
  // "key_not_recorded" (it could not be set aside: no key is written),
  // "copy": where it was set aside, "detail": what was wrong}. Nothing after
  // the first call, or when the journal was whole.
  std::optional<nlohmann::ordered_json> journal_notice();

 private:
  struct State;
  ReceiptStep start_on_device(PrintJob job, std::shared_ptr<DevicePrinter> device);
  ReceiptOutcome run_device_job(const PendingWait& pending, bool at_once);
  ReceiptStep repeat(JobStatus first, std::optional<std::chrono::seconds> wait,
                     const std::string& key);
  void ask_after_overdue_jobs();
  void note_states(const std::vector<PrinterStatus>& printers);
  std::shared_ptr<DevicePrinter> device_for(const std::optional<std::string>& printer) const;
  std::shared_ptr<platform::PrintSpooler> system_;
  std::vector<std::shared_ptr<DevicePrinter>> devices_;
  std::unique_ptr<State> state_;
};

// The service over the running system's spooler, its keys journalled in
// "print-keys.json" in the user's data folder, beside config.json (none
// without `files`).
std::shared_ptr<PrintService> make_print_service(std::shared_ptr<SettingsFiles> files);
// The same over another spooler.
std::shared_ptr<PrintService> make_print_service(std::shared_ptr<platform::PrintSpooler> system,
                                                 std::shared_ptr<SettingsFiles> files);

// The print_receipt command: the pixels are the raw body of the call, the
// options its "x-" headers. A size or option header counts only when its value
// is visible ASCII and tabs; "x-printer" is taken as any UTF-8 text. Failures:
// bad_request (a body that is not raw binary data, a missing or unusable
// size, pixels that do not fit the size) and those of a send.
using HeaderLookup = std::function<std::optional<std::string>(std::string_view name)>;
Status print_receipt(std::span<const std::uint8_t> body, bool body_is_binary,
                     const HeaderLookup& header, PrintService& service);

// The print_receipt row of the command table (lib/commands.h): raw bytes,
// from the shell's own pages, resolved with null.
Command print_receipt_command(std::shared_ptr<PrintService> service);

}  // namespace tevara::spooler
