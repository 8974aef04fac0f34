#include "devices/pole_display.h"

#include <nlohmann/json.hpp>

#include "devices/pole_text.h"

namespace tevara::devices {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string code_page_list() {
  std::string out;
  for (int number : code_page_numbers()) {
    if (!out.empty()) out += ", ";
    out += std::to_string(number);
  }
  return out;
}

std::string command_set_list() {
  std::string out;
  for (const DisplayCommandSet& set : display_command_sets()) {
    if (!out.empty()) out += ", ";
    out += set.name;
  }
  return out;
}

Result<int> read_int(const nlohmann::json& value, const char* name, int min, int max) {
  if (!value.is_number_integer() || value.get<std::int64_t>() < min ||
      value.get<std::int64_t>() > max)
    return fail(Code::unreadable, std::string(name) + ": a whole number from " +
                                      std::to_string(min) + " to " + std::to_string(max));
  return static_cast<int>(value.get<std::int64_t>());
}

void append(Bytes* out, const Bytes& bytes) {
  out->insert(out->end(), bytes.begin(), bytes.end());
}

}  // namespace

Result<PoleOptions> read_pole_options(const nlohmann::json& object) {
  if (!object.is_object()) return fail(Code::unreadable, "a display's options are an object");
  PoleOptions options;
  for (const auto& [name, value] : object.items()) {
    if (name == "command_set") {
      if (!value.is_string())
        return fail(Code::unreadable, "command_set: one of " + command_set_list());
      options.command_set = value.get<std::string>();
    } else if (name == "code_page") {
      auto number = read_int(value, "code_page", 0, 65535);
      if (!number) return number.error();
      options.code_page = *number;
    } else if (name == "code_table") {
      auto number = read_int(value, "code_table", 0, 255);
      if (!number) return number.error();
      options.code_table = *number;
    } else if (name == "columns") {
      auto number = read_int(value, "columns", 1, kMaxPoleColumns);
      if (!number) return number.error();
      options.columns = *number;
    } else if (name == "rows") {
      auto number = read_int(value, "rows", 1, kMaxPoleRows);
      if (!number) return number.error();
      options.rows = *number;
    } else if (name == "through_printer") {
      if (!value.is_boolean()) return fail(Code::unreadable, "through_printer: true or false");
      options.through_printer = value.get<bool>();
    } else {
      return fail(Code::unreadable, "unknown display option \"" + name + "\"");
    }
  }
  return options;
}

Result<PoleDisplay> PoleDisplay::make(const PoleOptions& options) {
  const DisplayCommandSet* set = find_display_command_set(options.command_set);
  if (!set)
    return fail(Code::unreadable, "command_set \"" + options.command_set +
                                      "\": the display command sets are " + command_set_list());
  const CodePage* page = find_code_page(options.code_page);
  if (!page)
    return fail(Code::unreadable, "code_page " + std::to_string(options.code_page) +
                                      ": the display code pages are " + code_page_list());
  if (options.columns < 1 || options.columns > kMaxPoleColumns || options.rows < 1 ||
      options.rows > kMaxPoleRows)
    return fail(Code::unreadable, "a display has 1 to " + std::to_string(kMaxPoleRows) +
                                      " rows of 1 to " + std::to_string(kMaxPoleColumns) +
                                      " columns");
  std::optional<int> table = options.code_table;
  if (set->select_code_table.empty()) {
    if (table)
      return fail(Code::unreadable,
                  "code_table: the " + std::string(set->name) +
                      " command set cannot select a code table (the display's set-up does)");
  } else if (!table) {
    for (const CodeTableNumber& row : set->tables)
      if (row.code_page == options.code_page) table = row.table;
    if (!table)
      return fail(Code::unreadable, "code_table: the " + std::string(set->name) +
                                        " command set has no usual " + "number for code page " +
                                        std::to_string(options.code_page) + "; give it");
  }

  // The set's commands, with this display's values, once.
  Commands commands;
  const auto add = [](Bytes* out, std::string_view text, CommandValues values) -> Status {
    auto bytes = command_bytes(text, values);
    if (!bytes) return bytes.error();
    append(out, *bytes);
    return {};
  };
  Status ok;
  if (options.through_printer) ok = add(&commands.before, kPrinterSelectsDisplay, {});
  if (ok) ok = add(&commands.before, set->start, {});
  if (ok && table) ok = add(&commands.before, set->select_code_table, {.table = *table});
  for (int row = 1; ok && row <= options.rows; ++row)
    ok = add(&commands.move_to_row.emplace_back(), set->move_to, {.row = row, .column = 1});
  if (ok && options.through_printer) ok = add(&commands.after, kPrinterSelectsPrinter, {});
  if (!ok) return ok.error();
  return PoleDisplay(options, *page, std::move(commands));
}

Result<std::vector<std::uint8_t>> PoleDisplay::frame(std::span<const std::string> lines) const {
  const auto rows = static_cast<std::size_t>(options_.rows);
  const auto columns = static_cast<std::size_t>(options_.columns);
  if (lines.size() > rows) return fail(Code::bad_request);
  std::vector<ArrangedLine> arranged;
  for (const std::string& line : lines) {
    auto cells = arrange_line(line, *page_, columns);
    if (!cells) return cells.error();
    arranged.push_back(std::move(*cells));
  }
  arranged.resize(rows);  // rows without a line are blank

  const std::uint8_t space = page_->byte_for(U' ').value_or(0x20);
  Bytes out = commands_.before;
  for (std::size_t row = 0; row < rows; ++row) {
    append(&out, commands_.move_to_row[row]);
    const ArrangedLine& line = arranged[row];
    const std::size_t pad = columns - line.cells.size();
    // A right-to-left line stands at the right end, a left-to-right one at the left.
    if (line.right_to_left) out.insert(out.end(), pad, space);
    append(&out, line.cells);
    if (!line.right_to_left) out.insert(out.end(), pad, space);
  }
  append(&out, commands_.after);
  return out;
}

Status show_on_pole(platform::DeviceLink& link, const PoleDisplay& display,
                    std::span<const std::string> lines, platform::LinkDeadline deadline) {
  auto bytes = display.frame(lines);
  if (!bytes) return bytes.error();
  if (Status sent = link.write(*bytes, deadline); !sent) return fail(Code::display_unavailable);
  return {};
}

}  // namespace tevara::devices
