#include "escpos/escpos.h"

#include <algorithm>
#include <limits>

#if (defined(__SSE2__) || defined(_M_X64)) && !defined(TEVARA_ESCPOS_SCALAR)
#include <emmintrin.h>
#endif

namespace tevara::escpos {
namespace {

void put16(Bytes& out, std::uint64_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

// 1 when the pixel at `px` prints black, else 0. Luma uses the BT.601 weights:
// L = (299r + 587g + 114b) / 1000, truncated, and L < t exactly when
// 299r + 587g + 114b < 1000t, so no division is needed.
inline std::uint32_t black(const std::uint8_t* px, std::uint32_t limit) {
  const std::uint32_t sum = 299u * px[0] + 587u * px[1] + 114u * px[2];
  return static_cast<std::uint32_t>(px[3] >= 128) & static_cast<std::uint32_t>(sum < limit);
}

#if (defined(__SSE2__) || defined(_M_X64)) && !defined(TEVARA_ESCPOS_SCALAR)
// Bits 0..3 of `mask` are pixels 0..3; the raster wants pixel 0 in the highest bit.
constexpr std::uint8_t kReverse4[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

// Four pixels at once: 299r + 587g + 114b with 16-bit multiply-adds, compared
// with the limit, and-ed with the alpha's top bit. Returns pixel k in bit k.
inline int black4(const std::uint8_t* px, __m128i weights, __m128i limit) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
  const __m128i zero = _mm_setzero_si128();
  // (299r + 587g, 114b + 0) per pixel, for pixels 0-1 and 2-3.
  const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weights);
  const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weights);
  // Gather the even and the odd 32-bit lanes and add them: one sum per pixel.
  const __m128 even =
      _mm_shuffle_ps(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi), _MM_SHUFFLE(2, 0, 2, 0));
  const __m128 odd =
      _mm_shuffle_ps(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi), _MM_SHUFFLE(3, 1, 3, 1));
  const __m128i sum = _mm_add_epi32(_mm_castps_si128(even), _mm_castps_si128(odd));
  // Alpha is the top byte of each little-endian pixel: alpha >= 128 is its sign bit.
  const __m128i black = _mm_and_si128(_mm_cmplt_epi32(sum, limit), _mm_srai_epi32(v, 31));
  return _mm_movemask_ps(_mm_castsi128_ps(black));
}
#endif

// One raster row: eight pixels per output byte, the leftmost in bit 7.
void encode_row(const std::uint8_t* px, std::uint64_t width, std::uint32_t limit,
                std::uint8_t* row) {
  const std::uint64_t full = width / 8;
  std::uint64_t i = 0;
#if (defined(__SSE2__) || defined(_M_X64)) && !defined(TEVARA_ESCPOS_SCALAR)
  const __m128i weights = _mm_setr_epi16(299, 587, 114, 0, 299, 587, 114, 0);
  const __m128i limits = _mm_set1_epi32(static_cast<int>(limit));
  for (; i < full; ++i, px += 32) {
    row[i] = static_cast<std::uint8_t>((kReverse4[black4(px, weights, limits)] << 4) |
                                       kReverse4[black4(px + 16, weights, limits)]);
  }
#else
  for (; i < full; ++i, px += 32) {
    std::uint32_t byte = 0;
    for (int k = 0; k < 8; ++k) byte |= black(px + 4 * k, limit) << (7 - k);
    row[i] = static_cast<std::uint8_t>(byte);
  }
#endif
  const std::uint64_t rest = width % 8;
  if (rest != 0) {
    std::uint32_t byte = 0;
    for (std::uint64_t k = 0; k < rest; ++k) byte |= black(px + 4 * k, limit) << (7 - k);
    row[full] = static_cast<std::uint8_t>(byte);
  }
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
  if (row_bytes > kMaxBytesPerRow) return fail("bad_request");

  const std::uint64_t chunks = (height + kMaxRowsPerChunk - 1) / kMaxRowsPerChunk;
  const std::uint64_t raster_size = height * row_bytes;  // <= pixel count: no overflow
  Bytes out;
  out.reserve(static_cast<std::size_t>(2 + (options.drawer ? 5 : 0) + 3 + 8 * chunks + raster_size +
                                       3 + (options.cut ? 4 : 0)));
  out.insert(out.end(), {0x1B, 0x40});
  if (options.drawer) out.insert(out.end(), kDrawerPulse.begin(), kDrawerPulse.end());
  out.insert(out.end(), {0x1B, 0x61, 0x00});

  // The raster is written straight into the output, chunk by chunk, in one
  // pass over the pixels.
  const std::uint32_t limit = 1000u * options.threshold;
  const std::uint8_t* px = rgba.data();
  const std::uint64_t row_pixels_bytes = width * 4;
  for (std::uint64_t first = 0; first < height; first += kMaxRowsPerChunk) {
    const std::uint64_t rows = std::min(kMaxRowsPerChunk, height - first);
    out.insert(out.end(), {0x1D, 0x76, 0x30, 0x00});
    put16(out, row_bytes);
    put16(out, rows);
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(rows * row_bytes));
    std::uint8_t* row = out.data() + start;
    for (std::uint64_t y = 0; y < rows; ++y, row += row_bytes, px += row_pixels_bytes) {
      encode_row(px, width, limit, row);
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
