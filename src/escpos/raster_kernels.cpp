// The scalar and SSE2 row kernels, and the choice of path at run time.
#include <array>
#include <cstring>

#include "escpos/raster_paths.h"

#ifdef TEVARA_ESCPOS_X86_64
#include <emmintrin.h>
#endif

namespace tevara::escpos {
namespace raster {

void encode_row_scalar(const std::uint8_t* px, std::uint64_t width, std::uint32_t limit,
                       std::uint8_t* row) {
  finish_row(px, width, 0, limit, row);
}

#ifdef TEVARA_ESCPOS_X86_64
namespace {

// Byte b with its bits in the opposite order: the movemask puts pixel 0 in
// bit 0, the raster wants it in bit 7.
constexpr std::array<std::uint8_t, 256> kReversed = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned r = 0;
    for (unsigned k = 0; k < 8; ++k) r |= ((b >> k) & 1u) << (7 - k);
    table[b] = static_cast<std::uint8_t>(r);
  }
  return table;
}();

// Four pixels, one per 32-bit lane (r, g, b, a from the low byte up). In
// 16-bit halves a lane is (r, b) after masking and (g, a) after a shift by
// eight, so two multiply-adds give 299r + 114b and 587g exactly in 32 bits.
// The result's lane is negative exactly when the pixel is black: the
// comparison's all-ones and-ed with the pixel keeps alpha's top bit.
inline __m128i black4(const std::uint8_t* px, __m128i low_bytes, __m128i rb_weights,
                      __m128i ga_weights, __m128i limit) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
  const __m128i rb = _mm_madd_epi16(_mm_and_si128(v, low_bytes), rb_weights);
  const __m128i ga = _mm_madd_epi16(_mm_srli_epi16(v, 8), ga_weights);
  const __m128i sum = _mm_add_epi32(rb, ga);
  return _mm_and_si128(_mm_cmpgt_epi32(limit, sum), v);
}

}  // namespace

void encode_row_sse2(const std::uint8_t* px, std::uint64_t width, std::uint32_t limit,
                     std::uint8_t* row) {
  const __m128i low_bytes = _mm_set1_epi32(0x00FF00FF);
  const __m128i rb_weights = _mm_set1_epi32((114 << 16) | 299);
  const __m128i ga_weights = _mm_set1_epi32(587);
  const __m128i limits = _mm_set1_epi32(static_cast<int>(limit));
  std::uint64_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const std::uint8_t* p = px + 4 * x;
    // Signed saturation keeps each lane's sign: sixteen pixels, one byte each, in order.
    const __m128i lo = _mm_packs_epi32(black4(p, low_bytes, rb_weights, ga_weights, limits),
                                       black4(p + 16, low_bytes, rb_weights, ga_weights, limits));
    const __m128i hi = _mm_packs_epi32(black4(p + 32, low_bytes, rb_weights, ga_weights, limits),
                                       black4(p + 48, low_bytes, rb_weights, ga_weights, limits));
    const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)));
    row[x / 8] = kReversed[bits & 0xFF];
    row[x / 8 + 1] = kReversed[bits >> 8];
  }
  finish_row(px, width, x, limit, row);
}
#endif

}  // namespace raster

namespace {

#ifdef TEVARA_ESCPOS_X86_64
bool processor_has_avx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

}  // namespace

const char* raster_path_name(RasterPath path) {
  switch (path) {
    case RasterPath::kScalar:
      return "scalar";
    case RasterPath::kSse2:
      return "sse2";
    case RasterPath::kAvx2:
      return "avx2";
  }
  return "unknown";
}

bool raster_path_supported(RasterPath path) {
  switch (path) {
    case RasterPath::kScalar:
      return true;
#ifdef TEVARA_ESCPOS_X86_64
    case RasterPath::kSse2:
      return true;  // part of every x86-64 processor
    case RasterPath::kAvx2:
      return processor_has_avx2();
#else
    case RasterPath::kSse2:
    case RasterPath::kAvx2:
      return false;
#endif
  }
  return false;
}

RasterPath fastest_raster_path() {
  static const RasterPath fastest = [] {
    for (const RasterPath path : {RasterPath::kAvx2, RasterPath::kSse2}) {
      if (raster_path_supported(path)) return path;
    }
    return RasterPath::kScalar;
  }();
  return fastest;
}

}  // namespace tevara::escpos
