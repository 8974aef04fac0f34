#include "platform/linux/cups_states.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>

namespace tevara::platform {
namespace {

using namespace std::string_view_literals;

// Each word and the CUPS keywords it stands for (printer-state-reasons and
// job-state-reasons, without their severity suffixes).
struct KeywordRow {
  std::string_view word;
  std::span<const std::string_view> keywords;
};
constexpr std::array kPaperOut = {"media-empty"sv, "media-needed"sv};
constexpr std::array kPaperLow = {"media-low"sv};
constexpr std::array kPaperJam = {"media-jam"sv};
constexpr std::array kCoverOpen = {"cover-open"sv, "door-open"sv, "interlock-open"sv};
constexpr std::array kOffline = {"offline"sv, "shutdown"sv, "timed-out"sv};
constexpr std::array kPaused = {"paused"sv, "moving-to-paused"sv};
constexpr std::array kConnecting = {"connecting-to-device"sv};
constexpr std::array kOutputFull = {"output-area-full"sv};
constexpr std::array kTonerLow = {"toner-low"sv, "marker-supply-low"sv};
constexpr std::array kTonerOut = {"toner-empty"sv, "marker-supply-empty"sv};
constexpr KeywordRow kTable[] = {
    {"paper_out", kPaperOut},    {"paper_low", kPaperLow},     {"paper_jam", kPaperJam},
    {"cover_open", kCoverOpen},  {"offline", kOffline},        {"paused", kPaused},
    {"connecting", kConnecting}, {"output_full", kOutputFull}, {"toner_low", kTonerLow},
    {"toner_out", kTonerOut},
};

// A keyword without its severity suffix, and the suffix.
std::pair<std::string_view, std::string_view> split_severity(std::string_view keyword) {
  for (std::string_view suffix : {"-error"sv, "-warning"sv, "-report"sv}) {
    if (keyword.size() > suffix.size() && keyword.ends_with(suffix))
      return {keyword.substr(0, keyword.size() - suffix.size()), suffix};
  }
  return {keyword, ""};
}

const KeywordRow* row_of_keyword(std::string_view base) {
  for (const KeywordRow& row : kTable)
    if (std::find(row.keywords.begin(), row.keywords.end(), base) != row.keywords.end())
      return &row;
  return nullptr;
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

}  // namespace

PrinterCondition cups_printer_condition(int state, const std::vector<std::string>& keywords,
                                        bool accepting) {
  PrinterCondition out;
  // Whether a reason keeps a job from printing (a warning never does).
  bool stopped = false;
  for (const std::string& keyword : keywords) {
    if (keyword == "none" || keyword.empty()) continue;
    const auto [base, severity] = split_severity(keyword);
    if (const KeywordRow* found = row_of_keyword(base)) {
      add_reason(out.reasons, std::string(found->word));
      if (stops_printing(found->word) && severity != "-warning") stopped = true;
    } else {
      add_reason(out.reasons, "other:" + keyword);
      if (severity == "-error") stopped = true;
    }
  }
  if (!accepting) add_reason(out.reasons, "not_accepting");
  if (has_reason(out.reasons, "paused")) {
    out.state = "paused";
  } else if (has_reason(out.reasons, "offline")) {
    out.state = "offline";
  } else if (stopped || state == 5 || !accepting) {
    // A queue that takes no job cannot print, whatever its printer does.
    out.state = "error";
  } else if (state == 4) {
    out.state = "printing";
  } else {
    out.state = "ready";
  }
  return out;
}

JobCondition cups_job_condition(int state, const std::vector<std::string>& keywords) {
  JobCondition out;
  switch (state) {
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
  // Job reasons that say why it waits or how it ended, in the shell's
  // words; the scheduler's bookkeeping, which says nothing a page could act
  // on, is left out; any other reason is passed on as it is.
  for (const std::string& keyword : keywords) {
    if (keyword == "none" || keyword.empty() || is_bookkeeping(keyword)) continue;
    const KeywordRow* found = row_of_keyword(split_severity(keyword).first);
    add_reason(out.reasons, found ? std::string(found->word) : "other:" + keyword);
  }
  return out;
}

}  // namespace tevara::platform
