// The words a page sees for printer and job states, on every system and
// every way out: the printer states, the reasons, and the records made of
// them. Each way out maps its own terms to these words where it reads them
// (the CUPS spooler, winspool, a printer's own status bytes); the rules
// that act on the words (when a job has ended, what stops it printing) are
// the print feature's (spooler/printer_state.h).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tevara {

// The printer states, the one list of them (the client's types, the READMEs
// and the demo shop are checked against it).
std::span<const std::string_view> printer_state_words();

// A reason word ("paper_out", "cover_open", ...; every way out passes a term
// it has no word for as "other:<its own text>") and whether a job cannot
// print while its printer has it.
struct ReasonWord {
  std::string_view word;
  bool stops_printing;
};
std::span<const ReasonWord> reason_words();
// True for a reason of the list that stops printing.
bool stops_printing(std::string_view reason);

// A printer state: one of printer_state_words(); its reasons as words.
struct PrinterCondition {
  std::string state;
  std::vector<std::string> reasons;
  friend bool operator==(const PrinterCondition&, const PrinterCondition&) = default;
};

// A job state: "queued", "held", "printing", "stopped", "completed",
// "canceled", "aborted", "deleted" (removed from the queue before it
// printed), or "gone" once the spooler no longer lists it and cannot tell
// how it ended (printed and forgotten, or removed); its reasons as words.
struct JobCondition {
  std::string state;
  std::vector<std::string> reasons;
  friend bool operator==(const JobCondition&, const JobCondition&) = default;
};

// What a printer's sensors say: the paper ("ok", "near_end", "out"), the
// cover and the cash drawer ("open", "closed"), and whether it is online;
// empty (or none) where the source cannot tell. The source is "printer"
// when the printer said it itself, "spooler" when the system's spooler did.
struct PrinterSensors {
  std::string source;
  std::string paper, cover, drawer;
  std::optional<bool> online;
  friend bool operator==(const PrinterSensors&, const PrinterSensors&) = default;
};
// The sensors a spooler's state and reasons tell of (never the drawer).
PrinterSensors spooler_sensors(const PrinterCondition& printer);

// Adds a reason once.
void add_reason(std::vector<std::string>& reasons, std::string word);
bool has_reason(const std::vector<std::string>& reasons, std::string_view word);

}  // namespace tevara
