// The virtual printer's state (paper, cover, drawer, online, error), the
// bytes it answers for it, and the script of states it plays.
//
// A script is a list of steps, taken in order; each waits for its trigger
// (counted from the step before it) and then changes the state:
//
//   [TRIGGER:] CHANGE [CHANGE...]
//   TRIGGER  after 250ms | after 2s      the time after the step before
//            at byte N                   the current job has received N bytes
//            on pulse                    the printer has processed a drawer pulse (ESC p)
//            on job N                    job N (the Nth connection) has begun
//   CHANGE   paper=ok|near_end|out  cover=open|closed  drawer=open|closed
//            online=yes|no  error=yes|no  close (ends the job's connection now)
//
// Steps are separated by ";" or new lines; "#" begins a comment. A step
// without a trigger is taken at once: "paper=near_end" alone is a printer
// that starts with its paper near its end.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevara::virtual_printer {

enum class Paper { ok, near_end, out };

struct PrinterState {
  Paper paper = Paper::ok;
  bool cover_open = false;
  bool drawer_open = false;  // kick-out connector pin 3 HIGH
  bool online = true;
  bool error = false;  // an autocutter error
  friend bool operator==(const PrinterState&, const PrinterState&) = default;

  // Whether it prints: online, cover shut, paper in, no error.
  bool can_print() const { return online && !cover_open && paper != Paper::out && !error; }
};

// The answer to DLE EOT n (n = 1 to 4; 0 for any other n, which gets none).
std::uint8_t status_byte(const PrinterState& state, std::uint8_t n);
// The four bytes of automatic status.
std::array<std::uint8_t, 4> automatic_status(const PrinterState& state);
// Those bytes with only the items of GS a n (`items`) kept: the printer
// sends automatic status when these change.
std::array<std::uint8_t, 4> automatic_items(const PrinterState& state, std::uint8_t items);
// "paper near_end, cover closed, drawer open, online, no error".
std::string describe(const PrinterState& state);

struct Step {
  enum class Trigger { now, after, at_byte, on_pulse, on_job };
  Trigger trigger = Trigger::now;
  std::chrono::milliseconds after{0};
  std::uint64_t count = 0;  // the byte or the job number
  // The changes, each when given.
  std::optional<Paper> paper;
  std::optional<bool> cover_open, drawer_open, online, error;
  bool close = false;

  // The state after this step's changes.
  PrinterState apply(PrinterState state) const;
};

// The steps of a script, or the first fault ("step 2: no such change
// \"papr=out\"").
std::optional<std::vector<Step>> parse_script(std::string_view text, std::string* error);

}  // namespace tevara::virtual_printer
