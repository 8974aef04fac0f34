#include "command_stream.h"

namespace tevara::virtual_printer {
namespace {

constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kEot = 0x04;
constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kFs = 0x1C;
constexpr std::uint8_t kGs = 0x1D;

// The length of a command from its first two bytes, for the commands whose
// length those give (0: read more to know). Commands this printer does not
// know count as their two bytes.
std::size_t length_of(std::uint8_t first, std::uint8_t second) {
  if (first == kEsc) {
    switch (second) {
      case '@':
      case '2':
        return 2;
      case 'p':
        return 5;
      case 'a':
      case 'd':
      case 'J':
      case '!':
      case 'E':
      case '-':
      case 't':
      case 'M':
      case '3':
      case 'G':
      case 'R':
      case 'V':
      case '{':
      case ' ':
      case 'U':
      case 'r':
        return 3;
      default:
        return 2;
    }
  }
  if (first == kGs) {
    switch (second) {
      case 'v':  // GS v 0 m xL xH yL yH, then the data
      case '(':  // GS ( x pL pH, then pL + 256 pH bytes
        return 0;
      case 'V':  // GS V m, with n after the functions that feed first
        return 0;
      case 'a':
      case '!':
      case 'B':
      case 'H':
      case 'h':
      case 'w':
      case 'f':
      case 'b':
      case 'r':
      case 'I':
        return 3;
      case 'L':
      case 'W':
        return 4;
      default:
        return 2;
    }
  }
  if (first == kDle) {
    if (second == kEot || second == 0x05) return 3;  // DLE EOT n, DLE ENQ n
    if (second == 0x14) return 5;                    // DLE DC4 fn m t
    return 2;
  }
  return 2;  // FS x
}

}  // namespace

std::optional<std::uint8_t> RealtimeScanner::take(std::uint8_t byte) {
  if (seen_ == 2) {
    seen_ = byte == kDle ? 1 : 0;
    if (byte >= 1 && byte <= 4) return byte;
    return std::nullopt;
  }
  if (seen_ == 1 && byte == kEot) {
    seen_ = 2;
    return std::nullopt;
  }
  seen_ = byte == kDle ? 1 : 0;
  return std::nullopt;
}

std::optional<CommandEvent> CommandStream::take(std::uint8_t byte) {
  if (skip_ > 0) {
    --skip_;
    if (collecting_) {
      command_.push_back(byte);
      if (skip_ == 0) return complete();
    }
    return std::nullopt;
  }
  command_.push_back(byte);
  const std::uint8_t first = command_[0];
  if (first != kEsc && first != kGs && first != kDle && first != kFs) {
    command_.clear();  // text, LF, CR and other single bytes
    return std::nullopt;
  }
  if (command_.size() < 2) return std::nullopt;
  if (needed_ == 0) needed_ = length_of(first, command_[1]);
  if (needed_ == 0) {
    const std::uint8_t second = command_[1];
    if (second == 'V') {
      if (command_.size() < 3) return std::nullopt;
      const std::uint8_t m = command_[2];
      const bool feeds = m == 65 || m == 66 || m == 97 || m == 98 || m == 103 || m == 104;
      needed_ = feeds ? 4 : 3;
    } else if (second == 'v') {
      if (command_.size() < 8) return std::nullopt;
      const std::uint64_t row_bytes = command_[4] | (command_[5] << 8);
      const std::uint64_t rows = command_[6] | (command_[7] << 8);
      skip_ = row_bytes * rows;
      command_.clear();
      needed_ = 0;
      return std::nullopt;
    } else {  // GS ( x pL pH
      if (command_.size() < 5) return std::nullopt;
      skip_ = command_[3] | (command_[4] << 8);
      collecting_ = command_[2] == 'H' && skip_ == 6;
      if (!collecting_) command_.clear();
      needed_ = 0;
      if (skip_ == 0) command_.clear();
      return std::nullopt;
    }
  }
  if (command_.size() < needed_) return std::nullopt;
  return complete();
}

std::optional<CommandEvent> CommandStream::complete() {
  std::optional<CommandEvent> event;
  const std::vector<std::uint8_t>& c = command_;
  if (collecting_) {
    // GS ( H 06 00 fn m d1 d2 d3 d4: fn 48, m 48 sets a process id.
    if (c.size() == 11 && c[5] == 0x30 && c[6] == 0x30)
      event = CommandEvent{CommandEvent::Kind::process_id, 0, {c[7], c[8], c[9], c[10]}};
    collecting_ = false;
  } else if (c[0] == kEsc && c[1] == 'p') {
    event = CommandEvent{CommandEvent::Kind::drawer_pulse};
  } else if (c[0] == kGs && c[1] == 'a') {
    event = CommandEvent{CommandEvent::Kind::automatic_status, c[2]};
  }
  command_.clear();
  needed_ = 0;
  return event;
}

}  // namespace tevara::virtual_printer
