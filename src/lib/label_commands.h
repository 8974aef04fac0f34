// Label text made safe: the commands of ZPL, TSPL and EPL that change a label
// printer's stored settings for good (its network, its passwords and name,
// its serial port, its clock, a saved or factory configuration, a restart),
// and a screen that refuses a label holding any of them, before anything is
// sent. Labels themselves (their size, darkness, fields, stored formats and
// graphics) pass.
//
// The screen reads a body as the printer would, and when it cannot tell
// reads it the stricter way:
//   - ZPL: a command is a prefix and two letters, anywhere in the text (field
//     data ends at the next prefix); carriage returns and line feeds are
//     ignored everywhere, so a command may be split across lines; spaces and
//     tabs between a prefix and its letters are skipped; letters in either
//     case. The prefixes are the caret and the tilde (and RS and DLE, their
//     stand-ins), plus every character a ^CC, ~CC, ^CT or ~CT in the text
//     makes one (the old one keeps counting too). A command's two letters
//     count after either prefix.
//   - TSPL: a command begins a line (lines end at CR or LF); spaces and tabs
//     are ignored; letters in either case.
//   - EPL: a command begins a line, after any spaces; letters exactly as
//     written (EPL's commands are case-sensitive: "q" and "Q" differ).
//   - Zebra's Set-Get-Do commands ("! U1 setvar", "! U1 do" and the JSON
//     form "{}{...}"), which Zebra printers read beside either language,
//     are refused in every label.
// Zebra printers switch between ZPL and EPL by themselves, so a ZPL label is
// screened by EPL's table too, and an EPL label by ZPL's.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "lib/result.h"

namespace tevara {

enum class LabelLanguage { zpl, tspl, epl };

// "zpl", "tspl", "epl" (as a request names them), or nothing.
std::optional<LabelLanguage> label_language_named(std::string_view word);
std::string_view label_language_word(LabelLanguage language);

// The most a label may hold.
inline constexpr std::size_t kMaxLabelBytes = 256 * 1024;

// One refused command: as the language's guide writes it, and what it
// changes for good.
struct RefusedCommand {
  std::string_view command;
  std::string_view what;
};

// A language's table, in the guide's order.
std::span<const RefusedCommand> refused_commands(LabelLanguage language);
// Set-Get-Do's, refused in every language.
std::span<const RefusedCommand> refused_set_get_do();

// Whether `body` may go to a printer of `language`:
//   bad_request: empty, more than kMaxLabelBytes, not UTF-8, or a control
//     character other than tab, CR and LF (the detail says which and where);
//   label_refused: a refused command; the detail names the command as its
//     guide writes it, its line and spelling in the body and what it changes,
//     e.g. "^JU at line 3 (\"|ju\"): saves the settings in force, or ...".
// The first refused command of the body is named.
Status screen_label(LabelLanguage language, std::string_view body);

}  // namespace tevara
