#include "escpos/escpos.h"

#include <algorithm>
#include <limits>

namespace tevara::escpos {
namespace {

constexpr std::uint64_t kMaxRowsPerChunk = 255;
constexpr std::uint64_t kMaxBytesPerRow = 0xFFFF;

void put16(Bytes& out, std::uint64_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

}  // namespace

Result<Bytes> encode_receipt(std::uint64_t width, std::uint64_t height,
                             std::span<const std::uint8_t> rgba, const ReceiptOptions& options) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (width == 0 || height == 0) return fail("bad_request");
  if (width > kMax / height) return fail("bad_request");
  const std::uint64_t pixels = width * height;
  if (pixels > kMax / 4 || rgba.size() != pixels * 4) return fail("bad_request");
  const std::uint64_t row_bytes = (width + 7) / 8;
  // GS v 0 carries the row length in 16 bits.
  if (row_bytes > kMaxBytesPerRow) return fail("bad_request");

  const std::uint64_t chunks = (height + kMaxRowsPerChunk - 1) / kMaxRowsPerChunk;
  const std::size_t raster_size = static_cast<std::size_t>(height * row_bytes);
  Bytes out;
  out.reserve(2 + 5 + 3 + 8 * chunks + raster_size + 3 + 4);
  out.insert(out.end(), {0x1B, 0x40});
  if (options.drawer) out.insert(out.end(), kDrawerPulse.begin(), kDrawerPulse.end());
  out.insert(out.end(), {0x1B, 0x61, 0x00});

  // Luma with the BT.601 weights, scaled so that L < threshold becomes one
  // integer comparison: (299r + 587g + 114b) / 1000 < t  <=>  sum < 1000t.
  const std::uint32_t limit = 1000u * options.threshold;
  const std::uint8_t* px = rgba.data();
  for (std::uint64_t first = 0; first < height; first += kMaxRowsPerChunk) {
    const std::uint64_t rows = std::min(kMaxRowsPerChunk, height - first);
    out.insert(out.end(), {0x1D, 0x76, 0x30, 0x00});
    put16(out, row_bytes);
    put16(out, rows);
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(rows * row_bytes), 0);
    std::uint8_t* row = out.data() + start;
    for (std::uint64_t y = 0; y < rows; ++y, row += row_bytes) {
      for (std::uint64_t x = 0; x < width; ++x, px += 4) {
        const std::uint32_t sum = 299u * px[0] + 587u * px[1] + 114u * px[2];
        const bool black = px[3] >= 128 && sum < limit;
        row[x >> 3] |= static_cast<std::uint8_t>(black << (7 - (x & 7)));
      }
    }
  }

  out.insert(out.end(), {0x1B, 0x64, 0x04});
  if (options.cut) out.insert(out.end(), {0x1D, 0x56, 0x42, 0x00});
  return out;
}

Bytes drawer_only_stream() {
  Bytes out = {0x1B, 0x40};
  out.insert(out.end(), kDrawerPulse.begin(), kDrawerPulse.end());
  return out;
}

}  // namespace tevara::escpos
