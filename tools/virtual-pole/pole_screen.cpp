#include "pole_screen.h"

#include <algorithm>
#include <cstdio>

namespace tevara::virtual_pole {
namespace {

constexpr std::uint8_t ESC = 0x1B, US = 0x1F;

std::string hex(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

}  // namespace

PoleScreen::PoleScreen(const ScreenSettings& settings)
    : settings_(settings),
      cells_(static_cast<std::size_t>(settings.rows * settings.columns), 0x20),
      selected_(!settings.through_printer) {}

std::uint8_t PoleScreen::cell(int row, int column) const {
  return cells_[static_cast<std::size_t>(row * settings_.columns + column)];
}

std::vector<std::string> PoleScreen::take_problems() {
  std::vector<std::string> out;
  out.swap(problems_);
  return out;
}

void PoleScreen::problem(std::string text) {
  problems_.push_back(std::move(text));
}

void PoleScreen::feed(std::span<const std::uint8_t> bytes) {
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  std::size_t at = 0;
  while (at < pending_.size()) {
    const std::size_t used = run(std::span(pending_).subspan(at));
    if (used == 0) break;
    at += used;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

std::size_t PoleScreen::run(std::span<const std::uint8_t> b) {
  // ESC = n: which device of a printer and its display takes what follows.
  if (b[0] == ESC && (b.size() < 2 || b[1] == '=')) {
    if (b.size() < 3) return 0;
    selected_ = (b[2] & 0x02) != 0;
    return 3;
  }
  if (!selected_) {
    ++printer_bytes_;
    return 1;
  }
  if (!string_row_ && character_or_control(b[0])) return 1;
  return settings_.commands == CommandSet::escpos ? run_escpos(b) : run_cd5220(b);
}

// A character, and the one-byte controls both command sets share.
bool PoleScreen::character_or_control(std::uint8_t c) {
  if (c >= 0x20) {
    put(c);
    return true;
  }
  switch (c) {
    case 0x08:  // BS
      if (column_ > 0) --column_;
      return true;
    case 0x09:  // HT
      if (++column_ == settings_.columns) next_line();
      return true;
    case 0x0A:  // LF
      if (row_ + 1 < settings_.rows) ++row_;
      return true;
    case 0x0B:  // HOM
      row_ = column_ = 0;
      return true;
    case 0x0C:  // CLR
      clear();
      return true;
    case 0x0D:  // CR
      column_ = 0;
      return true;
    case 0x18:  // CAN
      clear_row(row_);
      column_ = 0;
      return true;
    default:
      return false;
  }
}

// ESC/POS customer display commands (Epson DM-D).
std::size_t PoleScreen::run_escpos(std::span<const std::uint8_t> b) {
  const std::uint8_t c = b[0];
  switch (c) {
    case ESC:
      if (b.size() < 2) return 0;
      switch (b[1]) {
        case '@':  // initialise
          clear();
          mode_ = Mode::overwrite;
          cursor_shown_ = true;
          table_ok_ = true;
          return 2;
        case 't':  // select the code table
          if (b.size() < 3) return 0;
          table_ok_ = settings_.code_table && b[2] == *settings_.code_table;
          if (!table_ok_)
            problem("ESC t " + std::to_string(b[2]) + ": this display has no such code table");
          return 3;
        case 'R':  // international character set
          if (b.size() < 3) return 0;
          return 3;
        default:
          problem("unknown command ESC " + hex(b[1]));
          return 2;
      }
    case US:
      if (b.size() < 2) return 0;
      switch (b[1]) {
        case 0x01:  // US MD1, MD2, MD3
        case 0x02:
        case 0x03:
          writing_mode(b[1]);
          return 2;
        case 0x0A:  // US LF: up
          if (row_ > 0) --row_;
          return 2;
        case 0x0D:  // US CR: right end
          column_ = settings_.columns - 1;
          return 2;
        case 'B':  // bottom row
          row_ = settings_.rows - 1;
          return 2;
        case '$':  // US $ x y: cursor
          if (b.size() < 4) return 0;
          move_to(b[2], b[3]);
          return 4;
        case 'C':  // cursor shown or not
          if (b.size() < 3) return 0;
          cursor_shown_ = (b[2] & 1) != 0;
          return 3;
        case 'X':  // brightness
        case 'E':  // blink
        case 'r':  // reverse characters
          if (b.size() < 3) return 0;
          return 3;
        default:
          problem("unknown command US " + hex(b[1]));
          return 2;
      }
    default:
      problem("unknown control byte " + hex(c));
      return 1;
  }
}

// CD5220 standard mode commands.
std::size_t PoleScreen::run_cd5220(std::span<const std::uint8_t> b) {
  const std::uint8_t c = b[0];
  if (string_row_) {
    // ESC Q A / ESC Q B: the row's characters up to CR.
    if (c == 0x0D) {
      string_row_.reset();
    } else if (string_column_ < settings_.columns) {
      cells_[static_cast<std::size_t>(*string_row_ * settings_.columns + string_column_++)] = c;
    }
    return 1;
  }
  switch (c) {
    case US:  // US SOH / STX / ETX: the writing modes again
      if (b.size() < 2) return 0;
      if (b[1] >= 0x01 && b[1] <= 0x03) {
        writing_mode(b[1]);
      } else {
        problem("unknown command US " + hex(b[1]));
      }
      return 2;
    case ESC:
      if (b.size() < 2) return 0;
      switch (b[1]) {
        case '@':
          clear();
          mode_ = Mode::overwrite;
          cursor_shown_ = true;
          return 2;
        case 0x11:  // ESC DC1, DC2, DC3
        case 0x12:
        case 0x13:
          writing_mode(b[1] - 0x10);
          return 2;
        case 'l':  // ESC l x y: cursor
          if (b.size() < 4) return 0;
          move_to(b[2], b[3]);
          return 4;
        case '_':  // cursor shown or not
          if (b.size() < 3) return 0;
          cursor_shown_ = (b[2] & 1) != 0;
          return 3;
        case '*':  // brightness
        case 'f':  // international font set
        case 'c':  // ASCII or JIS
          if (b.size() < 3) return 0;
          return 3;
        case 'Q':
          if (b.size() < 3) return 0;
          if (b[2] == 'A' || (b[2] == 'B' && settings_.rows > 1)) {
            string_row_ = b[2] == 'A' ? 0 : 1;
            string_column_ = 0;
            clear_row(*string_row_);
          } else {
            problem("ESC Q " + hex(b[2]) + " is not simulated");
          }
          return 3;
        case '[':
          if (b.size() < 3) return 0;
          switch (b[2]) {
            case 'D':
              if (column_ > 0) --column_;
              break;
            case 'C':
              if (column_ + 1 < settings_.columns) ++column_;
              break;
            case 'A':
              if (row_ > 0) --row_;
              break;
            case 'B':
              if (row_ + 1 < settings_.rows) ++row_;
              break;
            case 'H':
              row_ = column_ = 0;
              break;
            case 'L':
              column_ = 0;
              break;
            case 'R':
              column_ = settings_.columns - 1;
              break;
            case 'K':
              row_ = settings_.rows - 1;
              break;
            default:
              problem("unknown command ESC [ " + hex(b[2]));
          }
          return 3;
        default:
          problem("unknown command ESC " + hex(b[1]));
          return 2;
      }
    default:
      problem("unknown control byte " + hex(c));
      return 1;
  }
}

// 1 overwrite, 2 vertical scroll, 3 horizontal scroll (not simulated).
void PoleScreen::writing_mode(int mode) {
  if (mode == 1) {
    mode_ = Mode::overwrite;
  } else if (mode == 2) {
    mode_ = Mode::vertical_scroll;
  } else {
    problem("horizontal scroll mode is not simulated");
  }
}

void PoleScreen::put(std::uint8_t byte) {
  cells_[static_cast<std::size_t>(row_ * settings_.columns + column_)] = byte;
  if (++column_ == settings_.columns) next_line();
}

// Past the end of a row: the next row's start; past the last row, the
// first one again (overwrite) or everything one row up (vertical scroll).
void PoleScreen::next_line() {
  column_ = 0;
  if (row_ + 1 < settings_.rows) {
    ++row_;
  } else if (mode_ == Mode::overwrite) {
    row_ = 0;
  } else {
    cells_.erase(cells_.begin(), cells_.begin() + settings_.columns);
    cells_.insert(cells_.end(), static_cast<std::size_t>(settings_.columns), 0x20);
  }
}

void PoleScreen::clear() {
  std::fill(cells_.begin(), cells_.end(), 0x20);
  row_ = column_ = 0;
}

void PoleScreen::clear_row(int row) {
  std::fill_n(cells_.begin() + row * settings_.columns, settings_.columns, 0x20);
}

void PoleScreen::move_to(int column, int row) {
  if (column < 1 || column > settings_.columns || row < 1 || row > settings_.rows) {
    problem("cursor to column " + std::to_string(column) + ", row " + std::to_string(row) +
            ": off the screen");
    return;
  }
  column_ = column - 1;
  row_ = row - 1;
}

}  // namespace tevara::virtual_pole
