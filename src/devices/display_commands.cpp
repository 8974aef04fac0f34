#include "devices/display_commands.h"

#include "lib/url/encoding.h"

namespace tevara::devices {
namespace {

// ESC/POS customer displays (Epson DM-D and the many displays that follow
// it): US MD1 overwrite mode, US C 0 no cursor, ESC t n the code table,
// US $ x y the cursor. Table numbers as on Epson's receipt printers, which
// most such displays share: 37 PC864, 50 WPC1256, 32 PC720.
constexpr CodeTableNumber kEscPosTables[] = {{864, 37}, {1256, 50}, {720, 32}};

// CD5220 displays: ESC DC1 overwrite mode, ESC _ 0 no cursor, ESC l x y the
// cursor. The set has no command for the code page: the display's own
// switches or set-up choose it.
constexpr DisplayCommandSet kSets[] = {
    {.name = "escpos",
     .start = "1F 01  1F 43 00",
     .select_code_table = "1B 74 {table}",
     .move_to = "1F 24 {column} {row}",
     .tables = kEscPosTables},
    {.name = "cd5220",
     .start = "1B 11  1B 5F 00",
     .select_code_table = "",
     .move_to = "1B 6C {column} {row}",
     .tables = {}},
};

}  // namespace

std::span<const DisplayCommandSet> display_command_sets() {
  return kSets;
}

const DisplayCommandSet* find_display_command_set(std::string_view name) {
  for (const DisplayCommandSet& set : kSets)
    if (set.name == name) return &set;
  return nullptr;
}

Result<std::vector<std::uint8_t>> command_bytes(std::string_view command,
                                                const CommandValues& values) {
  std::vector<std::uint8_t> out;
  std::size_t i = 0;
  while (i < command.size()) {
    if (command[i] == ' ') {
      ++i;
      continue;
    }
    const std::size_t end = std::min(command.find(' ', i), command.size());
    const std::string_view token = command.substr(i, end - i);
    i = end;
    int value = -1;
    if (token == "{row}") {
      value = values.row;
    } else if (token == "{column}") {
      value = values.column;
    } else if (token == "{table}") {
      value = values.table;
    } else if (token.size() == 2 && url::hex_digit_value(token[0]) >= 0 &&
               url::hex_digit_value(token[1]) >= 0) {
      value = url::hex_digit_value(token[0]) * 16 + url::hex_digit_value(token[1]);
    }
    if (value < 0 || value > 255) return fail(Code::unreadable, "bad command template");
    out.push_back(static_cast<std::uint8_t>(value));
  }
  return out;
}

}  // namespace tevara::devices
