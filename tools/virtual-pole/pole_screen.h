// The screen of a simulated pole display: what the display's firmware makes
// of the bytes it is sent, in one of two command sets (ESC/POS customer
// displays, CD5220), written from those displays' manuals rather than from
// the shell's own tables, so that the shell's bytes are checked against the
// commands' documented meaning.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tevara::virtual_pole {

enum class CommandSet { escpos, cd5220 };

struct ScreenSettings {
  CommandSet commands = CommandSet::escpos;
  int columns = 20;
  int rows = 2;
  // The code table number that selects the display's code page (ESC/POS
  // ESC t n); none: the display has one code page and no table command.
  std::optional<int> code_table;
  // Behind a receipt printer: bytes reach the display only while the
  // printer has selected it (ESC = n with bit 1 set).
  bool through_printer = false;
};

class PoleScreen {
 public:
  explicit PoleScreen(const ScreenSettings& settings);

  // Takes bytes as they arrive; a command cut between two calls is
  // finished by the next one.
  void feed(std::span<const std::uint8_t> bytes);

  // The byte shown in each cell, row by row (0x20 for a blank cell).
  std::uint8_t cell(int row, int column) const;
  int rows() const { return settings_.rows; }
  int columns() const { return settings_.columns; }
  // Whether the code page in use is the display's own (no table command, or
  // the one that selects it); false after a table it does not have.
  bool code_page_selected() const { return table_ok_; }
  bool cursor_shown() const { return cursor_shown_; }
  // Bytes meant for the printer while the display was not selected.
  std::size_t printer_bytes() const { return printer_bytes_; }

  // What went wrong since the last call (unknown or unsupported commands,
  // positions off the screen, a code table the display lacks), in words.
  std::vector<std::string> take_problems();

 private:
  enum class Mode { overwrite, vertical_scroll };

  // Runs one command from the start of `bytes`: how many bytes it took, or
  // 0 when it is not complete yet.
  std::size_t run(std::span<const std::uint8_t> bytes);
  bool character_or_control(std::uint8_t byte);
  std::size_t run_escpos(std::span<const std::uint8_t> bytes);
  std::size_t run_cd5220(std::span<const std::uint8_t> bytes);
  void put(std::uint8_t byte);
  void writing_mode(int mode);
  void clear();
  void clear_row(int row);
  void move_to(int column, int row);  // 1-based; off the screen is a problem
  void next_line();
  void problem(std::string text);

  ScreenSettings settings_;
  std::vector<std::uint8_t> cells_;
  std::vector<std::uint8_t> pending_;
  std::vector<std::string> problems_;
  int row_ = 0;
  int column_ = 0;
  Mode mode_ = Mode::overwrite;
  bool table_ok_ = true;
  bool cursor_shown_ = true;
  bool selected_ = true;
  std::size_t printer_bytes_ = 0;
  // CD5220's string mode (ESC Q A / ESC Q B ... CR): the row being written
  // and the next column in it (the cursor stays where it was).
  std::optional<int> string_row_;
  int string_column_ = 0;
};

}  // namespace tevara::virtual_pole
