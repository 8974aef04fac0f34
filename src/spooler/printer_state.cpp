#include "spooler/printer_state.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace tevara::spooler {
namespace {

using namespace std::string_view_literals;

// winspool's PRINTER_STATUS_* and JOB_STATUS_* values (winspool.h).
namespace printer_bit {
constexpr std::uint32_t kPaused = 0x1, kError = 0x2, kPendingDeletion = 0x4, kPaperJam = 0x8,
                        kPaperOut = 0x10, kManualFeed = 0x20, kPaperProblem = 0x40, kOffline = 0x80,
                        kIoActive = 0x100, kBusy = 0x200, kPrinting = 0x400, kOutputBinFull = 0x800,
                        kNotAvailable = 0x1000, kWaiting = 0x2000, kProcessing = 0x4000,
                        kInitializing = 0x8000, kWarmingUp = 0x10000, kTonerLow = 0x20000,
                        kNoToner = 0x40000, kPagePunt = 0x80000, kUserIntervention = 0x100000,
                        kOutOfMemory = 0x200000, kDoorOpen = 0x400000, kServerUnknown = 0x800000,
                        kPowerSave = 0x1000000, kServerOffline = 0x2000000,
                        kDriverUpdateNeeded = 0x4000000;
}  // namespace printer_bit
namespace job_bit {
constexpr std::uint32_t kPaused = 0x1, kError = 0x2, kDeleting = 0x4, kSpooling = 0x8,
                        kPrinting = 0x10, kOffline = 0x20, kPaperOut = 0x40, kPrinted = 0x80,
                        kDeleted = 0x100, kBlockedDevq = 0x200, kUserIntervention = 0x400,
                        kRestart = 0x800, kComplete = 0x1000, kRetained = 0x2000;
}  // namespace job_bit
// PRINTER_ATTRIBUTE_WORK_OFFLINE: the user chose "use printer offline".
constexpr std::uint32_t kWorkOfflineAttribute = 0x400;

constexpr std::array kPaperOutCups = {"media-empty"sv, "media-needed"sv};
constexpr std::array kPaperLowCups = {"media-low"sv};
constexpr std::array kPaperJamCups = {"media-jam"sv};
constexpr std::array kCoverOpenCups = {"cover-open"sv, "door-open"sv, "interlock-open"sv};
constexpr std::array kOfflineCups = {"offline"sv, "shutdown"sv, "timed-out"sv};
constexpr std::array kPausedCups = {"paused"sv, "moving-to-paused"sv};
constexpr std::array kConnectingCups = {"connecting-to-device"sv};
constexpr std::array kOutputFullCups = {"output-area-full"sv};
constexpr std::array kTonerLowCups = {"toner-low"sv, "marker-supply-low"sv};
constexpr std::array kTonerOutCups = {"toner-empty"sv, "marker-supply-empty"sv};
constexpr std::array<std::string_view, 0> kNone = {};

using namespace printer_bit;
constexpr ReasonRow kTable[] = {
    {"paper_out", kPaperOutCups, kPaperOut, job_bit::kPaperOut, true},
    {"paper_low", kPaperLowCups, 0, 0, false},
    {"paper_jam", kPaperJamCups, kPaperJam, 0, true},
    {"paper_problem", kNone, kPaperProblem, 0, true},
    {"cover_open", kCoverOpenCups, kDoorOpen, 0, true},
    {"offline", kOfflineCups, kOffline | kNotAvailable | kServerUnknown | kServerOffline,
     job_bit::kOffline, true},
    {"paused", kPausedCups, kPaused, 0, true},
    {"connecting", kConnectingCups, 0, 0, false},
    {"output_full", kOutputFullCups, kOutputBinFull, 0, true},
    {"toner_low", kTonerLowCups, kTonerLow, 0, false},
    {"toner_out", kTonerOutCups, kNoToner, 0, true},
    {"user_intervention", kNone, kUserIntervention, job_bit::kUserIntervention, true},
    {"out_of_memory", kNone, kOutOfMemory, 0, true},
    {"error", kNone, kError, job_bit::kError | job_bit::kBlockedDevq, true},
    {"not_accepting", kNone, 0, 0, false},
};

// Status bits that say what the printer is doing, not what is wrong.
constexpr std::uint32_t kBusyBits = kIoActive | kBusy | kPrinting | kProcessing;
constexpr std::uint32_t kActivityBits =
    kBusyBits | kWaiting | kInitializing | kWarmingUp | kPowerSave;
// Known bits without a word of their own, passed on by name.
constexpr std::pair<std::uint32_t, std::string_view> kNamedBits[] = {
    {kPendingDeletion, "pending_deletion"},
    {kManualFeed, "manual_feed"},
    {kPagePunt, "page_punt"},
    {kDriverUpdateNeeded, "driver_update_needed"},
};

const ReasonRow* row_of(std::string_view word) {
  for (const ReasonRow& row : kTable)
    if (row.word == word) return &row;
  return nullptr;
}

void add_reason(std::vector<std::string>& reasons, std::string word) {
  if (std::find(reasons.begin(), reasons.end(), word) == reasons.end())
    reasons.push_back(std::move(word));
}

bool has(const std::vector<std::string>& reasons, std::string_view word) {
  return std::find(reasons.begin(), reasons.end(), word) != reasons.end();
}

// A CUPS keyword without its severity suffix, and the suffix.
std::pair<std::string_view, std::string_view> split_severity(std::string_view keyword) {
  for (std::string_view suffix : {"-error"sv, "-warning"sv, "-report"sv}) {
    if (keyword.size() > suffix.size() && keyword.ends_with(suffix))
      return {keyword.substr(0, keyword.size() - suffix.size()), suffix};
  }
  return {keyword, ""};
}

// The words of CUPS reasons; `stopped` says whether one of them keeps a
// job from printing (a warning never does).
std::vector<std::string> cups_words(const std::vector<std::string>& keywords, bool* stopped) {
  std::vector<std::string> words;
  *stopped = false;
  for (const std::string& keyword : keywords) {
    if (keyword == "none" || keyword.empty()) continue;
    const auto [base, severity] = split_severity(keyword);
    const ReasonRow* found = nullptr;
    for (const ReasonRow& row : kTable) {
      if (std::find(row.cups.begin(), row.cups.end(), base) != row.cups.end()) found = &row;
    }
    if (found) {
      add_reason(words, std::string(found->word));
      if (found->stops_printing && severity != "-warning") *stopped = true;
    } else {
      add_reason(words, "other:" + keyword);
      if (severity == "-error") *stopped = true;
    }
  }
  return words;
}

// CUPS job reasons that only describe the scheduler's own progress.
bool is_bookkeeping(std::string_view keyword) {
  static constexpr std::string_view kWords[] = {
      "processing-to-stop-point",
      "job-printing",
      "job-incoming",
      "job-queued",
      "job-completed-successfully",
      "job-transforming",
      "job-data-insufficient",
      "job-fetchable",
      "job-spooling",
      "job-queued-for-marker",
      "job-interpreting",
  };
  return std::find(std::begin(kWords), std::end(kWords), keyword) != std::end(kWords);
}

std::string hex_bits(std::uint32_t bits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", bits);
  return text;
}

}  // namespace

std::span<const std::string_view> printer_state_words() {
  static constexpr std::string_view kStates[] = {"ready", "printing", "paused", "offline", "error"};
  return kStates;
}

std::span<const ReasonRow> reason_table() {
  return kTable;
}

PrinterCondition describe_printer(const platform::CupsQueueFacts& facts) {
  PrinterCondition out;
  bool stopped = false;
  out.reasons = cups_words(facts.reasons, &stopped);
  if (!facts.accepting) add_reason(out.reasons, "not_accepting");
  if (has(out.reasons, "paused")) {
    out.state = "paused";
  } else if (has(out.reasons, "offline")) {
    out.state = "offline";
  } else if (stopped || facts.state == 5 || !facts.accepting) {
    // A queue that takes no job cannot print, whatever its printer does.
    out.state = "error";
  } else if (facts.state == 4) {
    out.state = "printing";
  } else {
    out.state = "ready";
  }
  return out;
}

PrinterCondition describe_printer(const platform::WinspoolQueueFacts& facts) {
  PrinterCondition out;
  bool stopped = false;
  std::uint32_t known = kActivityBits;
  for (const ReasonRow& row : kTable) {
    known |= row.printer_bits;
    if (facts.status & row.printer_bits) {
      add_reason(out.reasons, std::string(row.word));
      stopped = stopped || row.stops_printing;
    }
  }
  if (facts.attributes & kWorkOfflineAttribute) add_reason(out.reasons, "offline");
  for (const auto& [bit, name] : kNamedBits) {
    known |= bit;
    if (facts.status & bit) add_reason(out.reasons, "other:" + std::string(name));
  }
  if (const std::uint32_t unknown = facts.status & ~known)
    add_reason(out.reasons, "other:" + hex_bits(unknown));
  if (has(out.reasons, "paused")) {
    out.state = "paused";
  } else if (has(out.reasons, "offline")) {
    out.state = "offline";
  } else if (stopped) {
    out.state = "error";
  } else if (facts.status & kBusyBits) {
    out.state = "printing";
  } else {
    out.state = "ready";
  }
  return out;
}

PrinterCondition describe_printer(const platform::QueueFacts& facts) {
  return std::visit([](const auto& system) { return describe_printer(system); }, facts.system);
}

JobCondition describe_job(const platform::CupsJobFacts& facts) {
  JobCondition out;
  switch (facts.state) {
    case 3:
      out.state = "queued";
      break;
    case 4:
      out.state = "held";
      break;
    case 5:
      out.state = "printing";
      break;
    case 6:
      out.state = "stopped";
      break;
    case 7:
      out.state = "canceled";
      break;
    case 8:
      out.state = "aborted";
      break;
    case 9:
      out.state = "completed";
      break;
    default:
      out.state = "queued";
      break;
  }
  // Job reasons that say why it waits or how it ended, in the table's
  // words; the scheduler's bookkeeping, which says nothing a page could act
  // on, is left out; any other reason is passed on as it is.
  for (const std::string& keyword : facts.reasons) {
    if (keyword == "none" || keyword.empty() || is_bookkeeping(keyword)) continue;
    const auto base = split_severity(keyword).first;
    const ReasonRow* found = nullptr;
    for (const ReasonRow& row : kTable) {
      if (std::find(row.cups.begin(), row.cups.end(), base) != row.cups.end()) found = &row;
    }
    add_reason(out.reasons, found ? std::string(found->word) : "other:" + keyword);
  }
  return out;
}

JobCondition describe_job(const platform::WinspoolJobFacts& facts) {
  namespace j = job_bit;
  JobCondition out;
  const std::uint32_t s = facts.status;
  if (s & (j::kDeleting | j::kDeleted)) {
    out.state = (s & (j::kPrinted | j::kComplete)) ? "completed" : "canceled";
  } else if (s & (j::kPrinted | j::kComplete | j::kRetained)) {
    out.state = "completed";
  } else if (s & j::kPrinting) {
    out.state = "printing";
  } else if (s & j::kPaused) {
    out.state = "held";
  } else {
    out.state = "queued";  // spooling, restarted, or waiting its turn
  }
  std::uint32_t known = j::kPaused | j::kDeleting | j::kSpooling | j::kPrinting | j::kPrinted |
                        j::kDeleted | j::kRestart | j::kComplete | j::kRetained |
                        0x4000;  // rendering locally
  for (const ReasonRow& row : kTable) {
    known |= row.job_bits;
    if (s & row.job_bits) add_reason(out.reasons, std::string(row.word));
  }
  if (const std::uint32_t unknown = s & ~known)
    add_reason(out.reasons, "other:" + hex_bits(unknown));
  return out;
}

JobCondition describe_job(const std::optional<platform::JobFacts>& facts) {
  if (!facts) return {"gone", {}};
  return std::visit([](const auto& system) { return describe_job(system); }, facts->system);
}

bool is_final(const JobCondition& job) {
  return job.state == "completed" || job.state == "canceled" || job.state == "aborted" ||
         job.state == "gone";
}

std::optional<Code> final_failure(const JobCondition& job) {
  if (job.state == "canceled") return Code::job_canceled;
  if (job.state == "aborted") return Code::job_aborted;
  return std::nullopt;
}

std::optional<Code> blocking_failure(const PrinterCondition& printer, const JobCondition& job) {
  if (job.state == "held") return Code::job_held;
  // The most specific reason first: what a person at the printer can fix.
  static constexpr std::pair<std::string_view, Code> kCodes[] = {
      {"paper_out", Code::paper_out},   {"cover_open", Code::cover_open},
      {"paper_jam", Code::paper_jam},   {"offline", Code::printer_offline},
      {"paused", Code::printer_paused},
  };
  for (const auto& [word, code] : kCodes) {
    if (has(printer.reasons, word) || has(job.reasons, word)) return code;
  }
  if (printer.state == "paused") return Code::printer_paused;
  if (printer.state == "offline") return Code::printer_offline;
  if (printer.state == "error") return Code::printer_error;
  for (const std::string& reason : job.reasons) {
    const ReasonRow* row = row_of(reason);
    if (row && row->stops_printing) return Code::printer_error;
  }
  return std::nullopt;
}

}  // namespace tevara::spooler
