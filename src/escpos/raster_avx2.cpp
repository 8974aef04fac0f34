// The AVX2 row kernel. Only the functions below are compiled for AVX2 (by
// attribute, not for the whole file), so nothing shared with the rest of the
// program can end up with AVX2 instructions; encode_receipt calls this kernel
// only on processors that have AVX2.
#include <cstring>

#include "escpos/raster_paths.h"

#ifdef TEVARA_ESCPOS_X86_64
#include <immintrin.h>

#define TEVARA_AVX2 __attribute__((target("avx2")))

namespace tevara::escpos::raster {
namespace {

// Eight pixels, one per 32-bit lane; as black4 of the SSE2 kernel: a lane is
// negative exactly when its pixel is black.
TEVARA_AVX2 inline __m256i black8(const std::uint8_t* px, __m256i low_bytes, __m256i rb_weights,
                                  __m256i ga_weights, __m256i limit) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px));
  const __m256i rb = _mm256_madd_epi16(_mm256_and_si256(v, low_bytes), rb_weights);
  const __m256i ga = _mm256_madd_epi16(_mm256_srli_epi16(v, 8), ga_weights);
  const __m256i sum = _mm256_add_epi32(rb, ga);
  return _mm256_and_si256(_mm256_cmpgt_epi32(limit, sum), v);
}

}  // namespace

TEVARA_AVX2 void encode_row_avx2(const std::uint8_t* px, std::uint64_t width, std::uint32_t limit,
                                 std::uint8_t* row) {
  const __m256i low_bytes = _mm256_set1_epi32(0x00FF00FF);
  const __m256i rb_weights = _mm256_set1_epi32((114 << 16) | 299);
  const __m256i ga_weights = _mm256_set1_epi32(587);
  const __m256i limits = _mm256_set1_epi32(static_cast<int>(limit));
  // The packs below work within 128-bit halves; this puts the four-pixel
  // groups back in pixel order, and the byte shuffle then reverses each group
  // of eight so that the movemask gives pixel 0 of each byte in bit 7.
  const __m256i in_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i reversed = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7,
                                            6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  std::uint64_t x = 0;
  for (; x + 32 <= width; x += 32) {
    const std::uint8_t* p = px + 4 * x;
    const __m256i a = _mm256_packs_epi32(black8(p, low_bytes, rb_weights, ga_weights, limits),
                                         black8(p + 32, low_bytes, rb_weights, ga_weights, limits));
    const __m256i b = _mm256_packs_epi32(black8(p + 64, low_bytes, rb_weights, ga_weights, limits),
                                         black8(p + 96, low_bytes, rb_weights, ga_weights, limits));
    const __m256i bytes = _mm256_shuffle_epi8(
        _mm256_permutevar8x32_epi32(_mm256_packs_epi16(a, b), in_order), reversed);
    const std::uint32_t bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
    std::memcpy(row + x / 8, &bits, 4);  // little-endian: byte 0 first
  }
  finish_row(px, width, x, limit, row);
}

}  // namespace tevara::escpos::raster
#endif
