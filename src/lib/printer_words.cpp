#include "lib/printer_words.h"

#include <algorithm>

namespace tevara {
namespace {

constexpr ReasonWord kReasons[] = {
    {"paper_out", true},     {"paper_low", false},  {"paper_jam", true},
    {"paper_problem", true}, {"cover_open", true},  {"offline", true},
    {"paused", true},        {"connecting", false}, {"output_full", true},
    {"toner_low", false},    {"toner_out", true},   {"user_intervention", true},
    {"out_of_memory", true}, {"error", true},       {"not_accepting", false},
};

}  // namespace

std::span<const std::string_view> printer_state_words() {
  static constexpr std::string_view kStates[] = {"ready", "printing", "paused", "offline", "error"};
  return kStates;
}

std::span<const ReasonWord> reason_words() {
  return kReasons;
}

bool stops_printing(std::string_view reason) {
  for (const ReasonWord& row : kReasons)
    if (row.word == reason) return row.stops_printing;
  return false;
}

PrinterSensors spooler_sensors(const PrinterCondition& printer) {
  PrinterSensors out;
  out.source = "spooler";
  out.paper = has_reason(printer.reasons, "paper_out")   ? "out"
              : has_reason(printer.reasons, "paper_low") ? "near_end"
                                                         : "ok";
  out.cover = has_reason(printer.reasons, "cover_open") ? "open" : "closed";
  out.online = printer.state != "offline" && !has_reason(printer.reasons, "offline");
  return out;
}

void add_reason(std::vector<std::string>& reasons, std::string word) {
  if (!has_reason(reasons, word)) reasons.push_back(std::move(word));
}

bool has_reason(const std::vector<std::string>& reasons, std::string_view word) {
  return std::find(reasons.begin(), reasons.end(), word) != reasons.end();
}

}  // namespace tevara
