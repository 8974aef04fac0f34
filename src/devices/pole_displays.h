// The shop's pole displays, as its devices file gives them: each one's lines
// made into its bytes (pole_display.h) and sent on its way out, one sender at
// a time per display and in the order the requests came, so that two
// requests never interleave and the last one asked is the one the customer
// sees. A display's way out is its own link (serial, TCP) or the receipt
// printer on whose display port it sits; the composition root (src/app)
// chooses it, and the page only ever names the display.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devices/pole_display.h"
#include "lib/device_address.h"
#include "lib/result.h"
#include "lib/turns.h"

namespace tevara::devices {

// Sends a display's bytes on its way out. Failures are the link's
// (device_unavailable with its reason as the detail, device_timeout) or the
// printer's.
using PoleSender = std::function<Status(std::span<const std::uint8_t> bytes)>;

// The bounds of a display on its own link: the link opened within `open`,
// the bytes written within `write` plus `per_byte` for each (a 9600-baud
// line takes about 1 ms a byte).
struct PoleLinkTimes {
  std::chrono::milliseconds open{3000};
  std::chrono::milliseconds write{3000};
  std::chrono::microseconds per_byte{2000};
};

// A display on its own link (a serial port, a TCP port), opened for each
// request and closed after it, so that a display unplugged and plugged back
// is found again at the next request.
PoleSender send_over_link(DeviceAddress address, PoleLinkTimes times = {});

// One display of the devices file: usable, or why not (for whoever keeps the
// file: "code_page 437: the display code pages are 864, 1256, 720").
struct ShopDisplay {
  std::string name;
  std::optional<PoleDisplay> display;
  std::string unusable;
  PoleSender send;
};

class PoleDisplays {
 public:
  // `unreadable`: why the devices file in force could not be read (then it
  // gives no display, and every request is told so).
  explicit PoleDisplays(std::vector<ShopDisplay> displays, std::string unreadable = {});

  // Lines made into a display's bytes, with the request's place in that
  // display's line.
  class Order {
   public:
    Order(Order&&) = default;

   private:
    friend class PoleDisplays;
    Order(const ShopDisplay* display, std::vector<std::uint8_t> bytes, Turns::Turn turn)
        : display_(display), bytes_(std::move(bytes)), turn_(std::move(turn)) {}
    const ShopDisplay* display_;
    std::vector<std::uint8_t> bytes_;
    Turns::Turn turn_;
  };

  // The order for the display of that name (without a name: the file's
  // first display), its place taken now. Failures, with nothing sent:
  // no_such_display; display_unavailable (a display the file sets up
  // wrongly, or a devices file that cannot be read: the detail says why);
  // bad_request (more lines than the display has rows, a line that is not
  // UTF-8 or longer than 4 KiB); text_not_displayable (the detail is the
  // 1-based number of the first line that holds a character the display's
  // code page cannot show).
  Result<Order> order(std::optional<std::string_view> name, std::span<const std::string> lines);

  // Sends the order once every order of its display taken before it is
  // done. Failure: display_unavailable with the reason (the link's own words
  // or the printer's).
  Status send(Order order);

  const std::vector<ShopDisplay>& displays() const { return displays_; }

 private:
  std::vector<ShopDisplay> displays_;
  std::vector<std::unique_ptr<Turns>> lines_;  // one per display
  std::string unreadable_;
};

}  // namespace tevara::devices
