// A pole display (a customer display of a few lines of characters, on a
// serial line, on the network, or on a receipt printer's display port): the
// lines a page sends become the display's bytes, and go out on its link.
//
// The bridge's pole endpoint is a thin handler over this: it reads the
// page's lines, resolves the display's name with the shop's devices file
// (its address and these options), opens the link and calls show_on_pole.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "devices/code_page.h"
#include "devices/display_commands.h"
#include "lib/result.h"
#include "platform/device_link.h"

namespace tevara::devices {

// How the shop's display is driven, from its entry in the devices file.
struct PoleOptions {
  std::string command_set = "escpos";  // a row of display_commands.cpp
  int code_page = 864;                 // 864, 1256 or 720
  // The number that selects the code page on this display, where it is not
  // the command set's usual one (or where the set has none).
  std::optional<int> code_table;
  int columns = 20;
  int rows = 2;
  // On a receipt printer's display port: the printer is told to pass the
  // bytes on (ESC = 2), then to take its own again (ESC = 1).
  bool through_printer = false;
};

// The options of a display entry: an object of the members above (each
// optional), nothing else. The failure is a sentence for whoever keeps the
// devices file ("code_page 437: the display code pages are 864, 1256, 720").
Result<PoleOptions> read_pole_options(const nlohmann::json& object);

inline constexpr int kMaxPoleColumns = 80;
inline constexpr int kMaxPoleRows = 4;

class PoleDisplay {
 public:
  // Fails, with a sentence, for options no display can have: an unknown
  // command set or code page, sizes out of range, a code table the set
  // cannot select.
  static Result<PoleDisplay> make(const PoleOptions& options);

  // The bytes that show `lines` (the first on the top row; fewer lines than
  // the display has leave the rest blank). Every row is written whole, so
  // nothing of the screen before stays. Failures, with nothing to send:
  // "bad_request" (more lines than rows, a line that is not UTF-8 or too
  // long), text_not_displayable (a character the code page cannot show).
  Result<std::vector<std::uint8_t>> frame(std::span<const std::string> lines) const;

  const PoleOptions& options() const { return options_; }

 private:
  struct Commands {
    std::vector<std::uint8_t> before;  // the printer's pass-on, the mode, the code table
    std::vector<std::vector<std::uint8_t>> move_to_row;
    std::vector<std::uint8_t> after;  // the printer takes its bytes again
  };
  PoleDisplay(PoleOptions options, const CodePage& page, Commands commands)
      : options_(std::move(options)), page_(&page), commands_(std::move(commands)) {}

  PoleOptions options_;
  const CodePage* page_;
  Commands commands_;
};

// Shows `lines` on the display at the end of `link`: nothing is written when
// frame() fails (its code). A link that fails or passes its deadline is
// display_unavailable (the screen may then show part of the lines).
Status show_on_pole(platform::DeviceLink& link, const PoleDisplay& display,
                    std::span<const std::string> lines, platform::LinkDeadline deadline);

}  // namespace tevara::devices
