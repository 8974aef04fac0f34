// Turns a receipt bitmap (RGBA, the layout of a canvas's image data) into the
// byte stream of an ESC/POS thermal printer: GS v 0 raster rows, a feed, an
// optional partial cut and an optional cash-drawer pulse. On request, runs of
// blank rows become paper feeds (ESC J), for printers behind slow links.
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
  // Pixels whose BT.601 luma is below this print black.
  std::uint8_t threshold = 160;
  // Runs of blank rows between raster chunks go out as paper feeds of n dot
  // rows (ESC J n) where that takes fewer bytes; the dots on paper are the
  // same. Off, the stream is the plain raster.
  bool compact = false;
};

using Bytes = std::vector<std::uint8_t>;

// ESC p 0 25 250: pin 2 of the drawer kick connector, 50 ms on, 500 ms off.
inline constexpr std::array<std::uint8_t, 5> kDrawerPulse = {0x1B, 0x70, 0x00, 0x19, 0xFA};

// The five bytes of the drawer pulse command.
inline constexpr std::span<const std::uint8_t> drawer_pulse() {
  return kDrawerPulse;
}

// GS v 0 carries a row's byte count in 16 bits: widths up to 524,280 pixels.
inline constexpr std::uint64_t kMaxBytesPerRow = 0xFFFF;
inline constexpr std::uint64_t kMaxRowsPerChunk = 255;
// ESC J n feeds at most 255 dot rows.
inline constexpr std::uint64_t kMaxRowsPerFeed = 255;

// The raster stream, or "bad_request" when a size is 0, the sizes overflow,
// the pixel bytes are not exactly width * height * 4, or a row would need
// more than 65,535 bytes.
Result<Bytes> encode_receipt(std::uint64_t width, std::uint64_t height,
                             std::span<const std::uint8_t> rgba, const ReceiptOptions& options);

enum class RasterPath;

// encode_receipt for pixels that arrive in pieces: each row is encoded as
// soon as its last byte is added, so a receipt never has to be held whole.
// The stream is encode_receipt's, byte for byte.
class ReceiptEncoder {
 public:
  // An encoder for `pixel_bytes` bytes of a width x height receipt, on the
  // fastest raster path; "bad_request" where encode_receipt refuses sizes
  // and that many pixel bytes.
  static Result<ReceiptEncoder> start(std::uint64_t width, std::uint64_t height,
                                      std::uint64_t pixel_bytes, const ReceiptOptions& options);
  // The same on the given path ("unsupported_path" when it cannot run here).
  static Result<ReceiptEncoder> start_on(RasterPath path, std::uint64_t width, std::uint64_t height,
                                         std::uint64_t pixel_bytes, const ReceiptOptions& options);

  // The next pixels, split anywhere. Bytes past the last pixel make finish fail.
  void add(std::span<const std::uint8_t> rgba);
  // The stream once every pixel byte has been added; "bad_request" when
  // there were fewer or more. The encoder is spent afterwards.
  Result<Bytes> finish();

 private:
  using RowEncoder = void (*)(const std::uint8_t* px, std::uint64_t width, std::uint32_t limit,
                              std::uint8_t* row);
  ReceiptEncoder() = default;
  void encode_row(const std::uint8_t* px);

  RowEncoder row_encoder_ = nullptr;
  std::uint64_t width_ = 0;
  std::uint64_t height_ = 0;
  std::uint64_t row_bytes_ = 0;
  std::uint64_t pixel_bytes_ = 0;
  std::uint32_t limit_ = 0;
  ReceiptOptions options_;
  std::uint64_t added_ = 0;
  std::uint64_t rows_done_ = 0;
  Bytes out_;      // the stream; the plain raster is encoded in place
  Bytes raster_;   // compact: the rows, until the runs of blank ones are known
  Bytes partial_;  // the pixels of a row whose end has not arrived
};

// ESC @ followed by the drawer pulse (seven bytes): opens the drawer, prints nothing.
Bytes drawer_only_stream();

}  // namespace tevara::escpos
