// Turns a receipt bitmap (RGBA, the layout of a canvas's image data) into the
// byte stream of an ESC/POS thermal printer.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "lib/result.h"

namespace tevara::escpos {

struct ReceiptOptions {
  bool cut = true;
  bool drawer = false;
  std::uint8_t threshold = 160;
};

using Bytes = std::vector<std::uint8_t>;

// ESC p 0 25 250: a 50 ms pulse on the drawer kick connector's pin 2.
inline constexpr std::array<std::uint8_t, 5> kDrawerPulse = {0x1B, 0x70, 0x00, 0x19, 0xFA};

// The raster stream, or "bad_request" when the sizes do not fit the pixels.
Result<Bytes> encode_receipt(std::uint64_t width, std::uint64_t height,
                             std::span<const std::uint8_t> rgba, const ReceiptOptions& options);

// ESC @ followed by the drawer pulse: opens the cash drawer, prints nothing.
Bytes drawer_only_stream();

}  // namespace tevara::escpos
