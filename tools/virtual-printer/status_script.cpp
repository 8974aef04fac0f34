#include "status_script.h"

#include <charconv>

namespace tevara::virtual_printer {
namespace {

// The fixed bits: a real-time answer 0xx1xx10, automatic status's first byte
// 0xx1xx00.
constexpr std::uint8_t kStatusFixed = 0x12;
constexpr std::uint8_t kAutomaticFixed = 0x10;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::optional<std::chrono::milliseconds> duration(std::string_view s) {
  if (s.ends_with("ms")) {
    if (const auto v = number(s.substr(0, s.size() - 2))) return std::chrono::milliseconds(*v);
  } else if (s.ends_with("s")) {
    if (const auto v = number(s.substr(0, s.size() - 1))) return std::chrono::seconds(*v);
  }
  return std::nullopt;
}

std::optional<bool> yes_no(std::string_view value, std::string_view yes, std::string_view no) {
  if (value == yes) return true;
  if (value == no) return false;
  return std::nullopt;
}

bool parse_trigger(std::string_view t, Step* step) {
  if (t.starts_with("after ")) {
    const auto d = duration(trim(t.substr(6)));
    if (!d) return false;
    step->trigger = Step::Trigger::after;
    step->after = *d;
    return true;
  }
  if (t.starts_with("at byte ")) {
    const auto n = number(trim(t.substr(8)));
    if (!n) return false;
    step->trigger = Step::Trigger::at_byte;
    step->count = *n;
    return true;
  }
  if (t == "on pulse") {
    step->trigger = Step::Trigger::on_pulse;
    return true;
  }
  if (t.starts_with("on job ")) {
    const auto n = number(trim(t.substr(7)));
    if (!n || *n == 0) return false;
    step->trigger = Step::Trigger::on_job;
    step->count = *n;
    return true;
  }
  return false;
}

bool parse_change(std::string_view c, Step* step) {
  if (c == "close") return step->close = true;
  const std::size_t eq = c.find('=');
  if (eq == std::string_view::npos) return false;
  const std::string_view name = c.substr(0, eq);
  const std::string_view value = c.substr(eq + 1);
  if (name == "paper") {
    if (value == "ok")
      step->paper = Paper::ok;
    else if (value == "near_end")
      step->paper = Paper::near_end;
    else if (value == "out")
      step->paper = Paper::out;
    else
      return false;
    return true;
  }
  std::optional<bool>* slot = nullptr;
  std::optional<bool> v;
  if (name == "cover") slot = &step->cover_open, v = yes_no(value, "open", "closed");
  if (name == "drawer") slot = &step->drawer_open, v = yes_no(value, "open", "closed");
  if (name == "online") slot = &step->online, v = yes_no(value, "yes", "no");
  if (name == "error") slot = &step->error, v = yes_no(value, "yes", "no");
  if (!slot || !v) return false;
  *slot = v;
  return true;
}

}  // namespace

std::uint8_t status_byte(const PrinterState& s, std::uint8_t n) {
  switch (n) {
    case 1:  // printer: drawer pin 3, offline
      return kStatusFixed | (s.drawer_open ? 0x04 : 0) | (s.can_print() ? 0 : 0x08);
    case 2:  // offline cause: cover, paper-end stop, error
      return kStatusFixed | (s.cover_open ? 0x04 : 0) | (s.paper == Paper::out ? 0x20 : 0) |
             (s.error ? 0x40 : 0);
    case 3:  // error cause: the autocutter
      return kStatusFixed | (s.error ? 0x08 : 0);
    case 4:  // paper sensors: near end, end (a roll that is out is near its end too)
      return kStatusFixed | (s.paper != Paper::ok ? 0x0C : 0) | (s.paper == Paper::out ? 0x60 : 0);
    default:
      return 0;
  }
}

std::array<std::uint8_t, 4> automatic_status(const PrinterState& s) {
  return {
      static_cast<std::uint8_t>(kAutomaticFixed | (s.drawer_open ? 0x04 : 0) |
                                (s.can_print() ? 0 : 0x08) | (s.cover_open ? 0x20 : 0)),
      static_cast<std::uint8_t>(s.error ? 0x08 : 0),
      static_cast<std::uint8_t>((s.paper != Paper::ok ? 0x03 : 0) |
                                (s.paper == Paper::out ? 0x0C : 0)),
      0x00,
  };
}

std::array<std::uint8_t, 4> automatic_items(const PrinterState& s, std::uint8_t items) {
  std::array<std::uint8_t, 4> b = automatic_status(s);
  if (!(items & 0x01)) b[0] &= ~0x04;
  if (!(items & 0x02)) b[0] &= ~0x28;
  if (!(items & 0x04)) b[1] = 0;
  if (!(items & 0x08)) b[2] = 0;
  return b;
}

std::string describe(const PrinterState& s) {
  static const char* const kPaper[] = {"ok", "near_end", "out"};
  return std::string("paper ") + kPaper[static_cast<int>(s.paper)] + ", cover " +
         (s.cover_open ? "open" : "closed") + ", drawer " + (s.drawer_open ? "open" : "closed") +
         (s.online ? ", online" : ", offline") + (s.error ? ", error" : ", no error");
}

PrinterState Step::apply(PrinterState state) const {
  if (paper) state.paper = *paper;
  if (cover_open) state.cover_open = *cover_open;
  if (drawer_open) state.drawer_open = *drawer_open;
  if (online) state.online = *online;
  if (error) state.error = *error;
  return state;
}

std::optional<std::vector<Step>> parse_script(std::string_view text, std::string* error) {
  std::vector<Step> steps;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(";\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view s = text.substr(start, end - start);
    start = end + 1;
    if (const std::size_t hash = s.find('#'); hash != std::string_view::npos) s = s.substr(0, hash);
    s = trim(s);
    if (s.empty()) continue;
    Step step;
    const std::string where = "step " + std::to_string(steps.size() + 1) + ": ";
    if (const std::size_t colon = s.find(':'); colon != std::string_view::npos) {
      const std::string_view trigger = trim(s.substr(0, colon));
      if (!parse_trigger(trigger, &step)) {
        *error = where + "no such trigger \"" + std::string(trigger) + "\"";
        return std::nullopt;
      }
      s = trim(s.substr(colon + 1));
    }
    bool any = false;
    while (!s.empty()) {
      const std::size_t space = s.find_first_of(" \t");
      const std::string_view change = s.substr(0, space);
      if (!parse_change(change, &step)) {
        *error = where + "no such change \"" + std::string(change) + "\"";
        return std::nullopt;
      }
      any = true;
      s = space == std::string_view::npos ? std::string_view() : trim(s.substr(space));
    }
    if (!any) {
      *error = where + "no change";
      return std::nullopt;
    }
    steps.push_back(step);
    if (end == text.size()) break;
  }
  return steps;
}

}  // namespace tevara::virtual_printer
