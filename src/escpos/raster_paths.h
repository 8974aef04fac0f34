// The raster kernels behind encode_receipt. Each turns one row of RGBA pixels
// into its raster bytes; the scalar one is the reference, the SSE2 and AVX2
// ones give the same bytes for every input, faster. encode_receipt takes the
// fastest one this processor runs, chosen once at run time.
#pragma once

#include <cstdint>
#include <span>

#include "escpos/escpos.h"
#include "lib/result.h"

namespace tevara::escpos {

enum class RasterPath { kScalar, kSse2, kAvx2 };

inline constexpr RasterPath kRasterPaths[] = {RasterPath::kScalar, RasterPath::kSse2,
                                              RasterPath::kAvx2};

// "scalar", "sse2", "avx2".
const char* raster_path_name(RasterPath path);

// Whether this build has the path and this processor runs it.
bool raster_path_supported(RasterPath path);

// The fastest supported path.
RasterPath fastest_raster_path();

// encode_receipt with the given path; "unsupported_path" when this build or
// processor does not have it.
Result<Bytes> encode_receipt_on(RasterPath path, std::uint64_t width, std::uint64_t height,
                                std::span<const std::uint8_t> rgba, const ReceiptOptions& options);

namespace raster {

// One row: `width` pixels at `px` into (width + 7) / 8 bytes at `row`, the
// leftmost pixel in bit 7 of the first byte, the unused low bits of the last
// byte zero. A pixel is black when its alpha is at least 128 and
// 299r + 587g + 114b < limit (limit = 1000 * threshold, so that the luma,
// truncated, is below the threshold).
using RowEncoder = void (*)(const std::uint8_t* px, std::uint64_t width, std::uint32_t limit,
                            std::uint8_t* row);

void encode_row_scalar(const std::uint8_t* px, std::uint64_t width, std::uint32_t limit,
                       std::uint8_t* row);
#if defined(__x86_64__) || defined(_M_X64)
#define TEVARA_ESCPOS_X86_64 1
void encode_row_sse2(const std::uint8_t* px, std::uint64_t width, std::uint32_t limit,
                     std::uint8_t* row);
void encode_row_avx2(const std::uint8_t* px, std::uint64_t width, std::uint32_t limit,
                     std::uint8_t* row);
#endif

// Up to eight pixels into one raster byte, the first in bit 7: the scalar
// rule, also the vector paths' tail.
inline std::uint8_t pixels_to_byte(const std::uint8_t* px, std::uint64_t count,
                                   std::uint32_t limit) {
  std::uint32_t byte = 0;
  for (std::uint64_t k = 0; k < count; ++k, px += 4) {
    const std::uint32_t sum = 299u * px[0] + 587u * px[1] + 114u * px[2];
    const std::uint32_t black =
        static_cast<std::uint32_t>(px[3] >= 128) & static_cast<std::uint32_t>(sum < limit);
    byte |= black << (7 - k);
  }
  return static_cast<std::uint8_t>(byte);
}

// The pixels from `done` on, a multiple of eight, with the scalar rule.
inline void finish_row(const std::uint8_t* px, std::uint64_t width, std::uint64_t done,
                       std::uint32_t limit, std::uint8_t* row) {
  for (std::uint64_t x = done; x < width; x += 8) {
    const std::uint64_t count = width - x < 8 ? width - x : 8;
    row[x / 8] = pixels_to_byte(px + 4 * x, count, limit);
  }
}

}  // namespace raster
}  // namespace tevara::escpos
