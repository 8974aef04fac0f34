// What the virtual printer does with bytes as they come, the way a printer
// does: real-time requests (DLE EOT n) are answered as soon as they are
// received, wherever they stand, even inside an image's data and before the
// data queued ahead of them is printed; every other command is processed in
// its turn, when the printer gets to it, and only then raises its event (a
// drawer pulse, automatic status turned on or off, a process id to answer).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tevara::virtual_printer {

// Finds DLE EOT n in the received bytes, cut anywhere.
class RealtimeScanner {
 public:
  // The n of a DLE EOT that `byte` completes.
  std::optional<std::uint8_t> take(std::uint8_t byte);

 private:
  int seen_ = 0;  // 1: DLE, 2: DLE EOT
};

struct CommandEvent {
  enum class Kind { drawer_pulse, automatic_status, process_id };
  Kind kind;
  std::uint8_t items = 0;               // automatic_status: GS a n's n
  std::array<std::uint8_t, 4> id = {};  // process_id: GS ( H fn 48's d1 to d4
};

// Follows the commands of the processed bytes, one at a time, so that a
// command's parameters and an image's data are never taken for commands.
class CommandStream {
 public:
  std::optional<CommandEvent> take(std::uint8_t byte);

 private:
  std::optional<CommandEvent> complete();

  std::vector<std::uint8_t> command_;  // the command under way
  std::size_t needed_ = 0;             // its length, once known
  std::uint64_t skip_ = 0;             // data bytes left after a command's head
  bool collecting_ = false;            // GS ( H fn 48: the data is kept, not skipped
};

}  // namespace tevara::virtual_printer
