// The command sets of character displays (pole and customer displays), as
// data: one row of display_commands.cpp per set. A row gives the bytes as
// hex with three placeholders: {row} and {column} (1-based positions, one
// byte each) and {table} (the number that selects the display's code page).
// A new set is one more row; the pole display's tests and its simulator
// (tools/virtual-pole) are where it is shown to work.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace tevara::devices {

struct CodeTableNumber {
  int code_page;
  int table;
};

struct DisplayCommandSet {
  std::string_view name;
  // Sent before the lines: the display's writing mode and cursor.
  std::string_view start;
  // Selects the code page; empty where the display's own set-up chooses it.
  std::string_view select_code_table;
  // Puts the cursor at {column} of {row}; the row's cells follow.
  std::string_view move_to;
  // The table numbers of the code pages, where the set has a usual numbering.
  std::span<const CodeTableNumber> tables;
};

std::span<const DisplayCommandSet> display_command_sets();
const DisplayCommandSet* find_display_command_set(std::string_view name);

// A receipt printer that passes bytes on to a display on its display port:
// ESC = 2 selects the display, ESC = 1 the printer again.
inline constexpr std::string_view kPrinterSelectsDisplay = "1B 3D 02";
inline constexpr std::string_view kPrinterSelectsPrinter = "1B 3D 01";

// The values of a command's placeholders.
struct CommandValues {
  int row = 1;
  int column = 1;
  int table = 0;
};

// The bytes of a command template; "bad command template" for a token that
// is neither two hex digits nor a placeholder, or a value above 255.
Result<std::vector<std::uint8_t>> command_bytes(std::string_view command,
                                                const CommandValues& values);

}  // namespace tevara::devices
