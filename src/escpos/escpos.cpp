#include "escpos/escpos.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "escpos/raster_paths.h"

namespace tevara::escpos {
namespace {

void put16(Bytes& out, std::uint64_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

raster::RowEncoder row_encoder(RasterPath path) {
  if (!raster_path_supported(path)) return nullptr;
  switch (path) {
    case RasterPath::kScalar:
      return raster::encode_row_scalar;
#ifdef TEVARA_ESCPOS_X86_64
    case RasterPath::kSse2:
      return raster::encode_row_sse2;
    case RasterPath::kAvx2:
      return raster::encode_row_avx2;
#else
    default:
      return nullptr;
#endif
  }
  return nullptr;
}

// GS v 0 with mode 0 (normal density), a bytes per row, `rows` rows.
void put_raster_header(Bytes& out, std::uint64_t row_bytes, std::uint64_t rows) {
  out.insert(out.end(), {0x1D, 0x76, 0x30, 0x00});
  put16(out, row_bytes);
  put16(out, rows);
}

// Rows [first, end) of `raster` as GS v 0 chunks of at most 255 rows.
void put_chunks(Bytes& out, const std::uint8_t* raster, std::uint64_t row_bytes,
                std::uint64_t first, std::uint64_t end) {
  for (; first < end; first += kMaxRowsPerChunk) {
    const std::uint64_t rows = std::min(kMaxRowsPerChunk, end - first);
    put_raster_header(out, row_bytes, rows);
    const std::uint8_t* from = raster + first * row_bytes;
    out.insert(out.end(), from, from + rows * row_bytes);
  }
}

// ESC J n: feed n dot rows of paper; `rows` of them, 255 at most per command.
void put_feeds(Bytes& out, std::uint64_t rows) {
  for (; rows > 0; rows -= std::min(rows, kMaxRowsPerFeed)) {
    out.insert(out.end(), {0x1B, 0x4A, static_cast<std::uint8_t>(std::min(rows, kMaxRowsPerFeed))});
  }
}

// A run of blank rows goes out as feeds when its raster bytes outweigh the
// feeds plus the chunk header it may add by splitting a chunk in two. So the
// compact stream is never longer than the plain one, and is the plain one
// when no run qualifies.
bool feed_is_shorter(std::uint64_t blank_rows, std::uint64_t row_bytes) {
  const std::uint64_t feeds = (blank_rows + kMaxRowsPerFeed - 1) / kMaxRowsPerFeed;
  return blank_rows * row_bytes > 8 + 3 * feeds;
}

// The raster with runs of blank rows replaced by paper feeds. A receipt of
// blank paper keeps its first row as raster, so the stream still gives the
// paper's width in dots.
void put_compact_raster(Bytes& out, const Bytes& raster, std::uint64_t height,
                        std::uint64_t row_bytes) {
  const auto blank = [&](std::uint64_t y) {
    const std::uint8_t* row = raster.data() + y * row_bytes;
    return std::all_of(row, row + row_bytes, [](std::uint8_t b) { return b == 0; });
  };
  std::uint64_t y = 0;
  while (y < height && blank(y)) ++y;
  const std::uint64_t kept_from = y == height ? 1 : 0;
  std::uint64_t chunk_from = 0;  // first row not yet written
  y = kept_from;
  while (y < height) {
    if (!blank(y)) {
      ++y;
      continue;
    }
    std::uint64_t end = y + 1;
    while (end < height && blank(end)) ++end;
    if (feed_is_shorter(end - y, row_bytes)) {
      put_chunks(out, raster.data(), row_bytes, chunk_from, y);
      put_feeds(out, end - y);
      chunk_from = end;
    }
    y = end;
  }
  put_chunks(out, raster.data(), row_bytes, chunk_from, height);
}

}  // namespace

Result<Bytes> encode_receipt(std::uint64_t width, std::uint64_t height,
                             std::span<const std::uint8_t> rgba, const ReceiptOptions& options) {
  return encode_receipt_on(fastest_raster_path(), width, height, rgba, options);
}

Result<Bytes> encode_receipt_on(RasterPath path, std::uint64_t width, std::uint64_t height,
                                std::span<const std::uint8_t> rgba, const ReceiptOptions& options) {
  const raster::RowEncoder encode_row = row_encoder(path);
  if (encode_row == nullptr) return fail("unsupported_path");
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (width == 0 || height == 0) return fail("bad_request");
  if (width > kMax / height) return fail("bad_request");
  const std::uint64_t pixels = width * height;
  if (pixels > kMax / 4 || rgba.size() != pixels * 4) return fail("bad_request");
  const std::uint64_t row_bytes = (width + 7) / 8;
  if (row_bytes > kMaxBytesPerRow) return fail("bad_request");

  const std::uint64_t chunks = (height + kMaxRowsPerChunk - 1) / kMaxRowsPerChunk;
  const std::uint64_t raster_size = height * row_bytes;  // <= pixel count: no overflow
  // The plain stream's length; a compact stream is never longer.
  Bytes out;
  out.reserve(static_cast<std::size_t>(2 + (options.drawer ? 5 : 0) + 3 + 8 * chunks + raster_size +
                                       3 + (options.cut ? 4 : 0)));
  out.insert(out.end(), {0x1B, 0x40});
  if (options.drawer) out.insert(out.end(), kDrawerPulse.begin(), kDrawerPulse.end());
  out.insert(out.end(), {0x1B, 0x61, 0x00});

  const std::uint32_t limit = 1000u * options.threshold;
  const std::uint8_t* px = rgba.data();
  const std::uint64_t row_pixel_bytes = width * 4;
  if (options.compact) {
    Bytes raster(static_cast<std::size_t>(raster_size));
    for (std::uint64_t y = 0; y < height; ++y, px += row_pixel_bytes) {
      encode_row(px, width, limit, raster.data() + y * row_bytes);
    }
    put_compact_raster(out, raster, height, row_bytes);
  } else {
    // Straight into the output, chunk by chunk, in one pass over the pixels.
    for (std::uint64_t first = 0; first < height; first += kMaxRowsPerChunk) {
      const std::uint64_t rows = std::min(kMaxRowsPerChunk, height - first);
      put_raster_header(out, row_bytes, rows);
      const std::size_t start = out.size();
      out.resize(start + static_cast<std::size_t>(rows * row_bytes));
      std::uint8_t* row = out.data() + start;
      for (std::uint64_t y = 0; y < rows; ++y, row += row_bytes, px += row_pixel_bytes) {
        encode_row(px, width, limit, row);
      }
    }
  }

  out.insert(out.end(), {0x1B, 0x64, 0x04});
  if (options.cut) out.insert(out.end(), {0x1D, 0x56, 0x42, 0x00});
  return out;
}

Bytes drawer_only_stream() {
  // Sized once: GCC 12 at -O3 takes an insert after a two-byte list for a
  // copy out of bounds (a false -Warray-bounds).
  Bytes out(2 + kDrawerPulse.size());
  out[0] = 0x1B;
  out[1] = 0x40;
  std::copy(kDrawerPulse.begin(), kDrawerPulse.end(), out.begin() + 2);
  return out;
}

}  // namespace tevara::escpos
