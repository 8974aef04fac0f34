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
  Result<ReceiptEncoder> encoder =
      ReceiptEncoder::start_on(path, width, height, rgba.size(), options);
  if (!encoder) return encoder.error();
  encoder->add(rgba);
  return encoder->finish();
}

Result<ReceiptEncoder> ReceiptEncoder::start(std::uint64_t width, std::uint64_t height,
                                             std::uint64_t pixel_bytes,
                                             const ReceiptOptions& options) {
  return start_on(fastest_raster_path(), width, height, pixel_bytes, options);
}

Result<ReceiptEncoder> ReceiptEncoder::start_on(RasterPath path, std::uint64_t width,
                                                std::uint64_t height, std::uint64_t pixel_bytes,
                                                const ReceiptOptions& options) {
  const raster::RowEncoder encode_row = row_encoder(path);
  if (encode_row == nullptr) return fail(Code::unsupported_path);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (width == 0 || height == 0) return fail(Code::bad_request);
  if (width > kMax / height) return fail(Code::bad_request);
  const std::uint64_t pixels = width * height;
  // The sizes must account for the pixel bytes exactly: nothing below is
  // larger than they are.
  if (pixels > kMax / 4 || pixel_bytes != pixels * 4) return fail(Code::bad_request);
  const std::uint64_t row_bytes = (width + 7) / 8;
  if (row_bytes > kMaxBytesPerRow) return fail(Code::bad_request);

  ReceiptEncoder encoder;
  encoder.row_encoder_ = encode_row;
  encoder.width_ = width;
  encoder.height_ = height;
  encoder.row_bytes_ = row_bytes;
  encoder.pixel_bytes_ = pixel_bytes;
  encoder.limit_ = 1000u * options.threshold;
  encoder.options_ = options;

  const std::uint64_t chunks = (height + kMaxRowsPerChunk - 1) / kMaxRowsPerChunk;
  const std::uint64_t raster_size = height * row_bytes;  // <= pixel count: no overflow
  Bytes& out = encoder.out_;
  // The plain stream's length; a compact stream is never longer.
  out.reserve(static_cast<std::size_t>(2 + (options.drawer ? 5 : 0) + 3 + 8 * chunks + raster_size +
                                       3 + (options.cut ? 4 : 0)));
  out.insert(out.end(), {0x1B, 0x40});
  if (options.drawer) out.insert(out.end(), kDrawerPulse.begin(), kDrawerPulse.end());
  out.insert(out.end(), {0x1B, 0x61, 0x00});
  if (options.compact) {
    encoder.raster_.resize(static_cast<std::size_t>(raster_size));
  } else {
    // The chunk headers now; each row goes straight to its place between them.
    for (std::uint64_t first = 0; first < height; first += kMaxRowsPerChunk) {
      const std::uint64_t rows = std::min(kMaxRowsPerChunk, height - first);
      put_raster_header(out, row_bytes, rows);
      out.resize(out.size() + static_cast<std::size_t>(rows * row_bytes));
    }
  }
  return encoder;
}

void ReceiptEncoder::encode_row(const std::uint8_t* px) {
  std::uint8_t* row;
  if (options_.compact) {
    row = raster_.data() + rows_done_ * row_bytes_;
  } else {
    // Past the stream's head, the headers of this chunk and those before it.
    const std::uint64_t head = 2 + (options_.drawer ? 5 : 0) + 3;
    row = out_.data() + head + 8 * (rows_done_ / kMaxRowsPerChunk + 1) + rows_done_ * row_bytes_;
  }
  row_encoder_(px, width_, limit_, row);
  ++rows_done_;
}

void ReceiptEncoder::add(std::span<const std::uint8_t> rgba) {
  const std::uint64_t room = pixel_bytes_ - std::min(added_, pixel_bytes_);
  const std::uint64_t taken = std::min<std::uint64_t>(rgba.size(), room);
  added_ += rgba.size();  // more than the room makes finish fail
  const std::uint8_t* px = rgba.data();
  std::uint64_t left = taken;
  const std::uint64_t row_pixel_bytes = width_ * 4;
  if (!partial_.empty()) {
    const std::uint64_t fill = std::min(left, row_pixel_bytes - partial_.size());
    partial_.insert(partial_.end(), px, px + fill);
    px += fill;
    left -= fill;
    if (partial_.size() < row_pixel_bytes) return;
    encode_row(partial_.data());
    partial_.clear();
  }
  for (; left >= row_pixel_bytes; left -= row_pixel_bytes, px += row_pixel_bytes) encode_row(px);
  partial_.assign(px, px + left);
}

Result<Bytes> ReceiptEncoder::finish() {
  if (added_ != pixel_bytes_ || rows_done_ != height_ || row_encoder_ == nullptr) {
    return fail(Code::bad_request);
  }
  row_encoder_ = nullptr;
  Bytes out = std::move(out_);
  if (options_.compact) put_compact_raster(out, raster_, height_, row_bytes_);
  out.insert(out.end(), {0x1B, 0x64, 0x04});
  if (options_.cut) out.insert(out.end(), {0x1D, 0x56, 0x42, 0x00});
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
