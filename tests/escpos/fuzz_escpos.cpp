// The ESC/POS encoder with any sizes, options and pixels. The first 19 bytes
// are the width and height (64 bits each, little-endian), the option bits and
// the threshold; the rest are the pixels. With valid sizes the stream has the
// documented length (a compact one is no longer) and the virtual printer reads
// back exactly the dots of the threshold rule; with any other sizes the answer
// is "bad_request".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "escpos/escpos.h"
#include "escpos_decoder.h"
#include "fuzz_check.h"

namespace {

std::uint64_t read64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tevara;
  constexpr std::size_t kHeader = 19;
  if (size < kHeader) return 0;
  std::uint64_t width = read64(data);
  std::uint64_t height = read64(data + 8);
  const std::uint8_t flags = data[16];
  // Mostly small sizes that fit the pixels, sometimes the raw 64-bit values.
  if (!(flags & 0x80)) {
    width = width % 600;
    height = height % 600;
  }
  escpos::ReceiptOptions options;
  options.cut = flags & 1;
  options.drawer = flags & 2;
  options.compact = flags & 4;
  options.threshold = data[17];
  const std::span<const std::uint8_t> rgba(data + kHeader, size - kHeader);

  const Result<escpos::Bytes> bytes = escpos::encode_receipt(width, height, rgba, options);
  const bool fits = width > 0 && height > 0 && width <= rgba.size() / 4 &&
                    height <= rgba.size() / 4 / width && width * height * 4 == rgba.size() &&
                    (width + 7) / 8 <= escpos::kMaxBytesPerRow;
  check(bytes.ok() == fits, "accepted sizes that do not fit, or refused sizes that do");
  if (!bytes) {
    check(bytes.error().text() == "bad_request", "unknown failure");
    return 0;
  }
  const std::uint64_t row_bytes = (width + 7) / 8;
  const std::uint64_t chunks = (height + 254) / 255;
  const std::uint64_t plain_length = 2 + (options.drawer ? 5 : 0) + 3 + 8 * chunks +
                                     height * row_bytes + 3 + (options.cut ? 4 : 0);
  check(options.compact ? bytes->size() <= plain_length : bytes->size() == plain_length,
        "stream length");

  const virtual_printer::Job job = virtual_printer::decode(*bytes);
  check(job.problems.empty(), "the printer finds a problem in the stream");
  check(job.width() == row_bytes * 8 && job.height() == height, "image size");
  check(job.drawer_pulses.size() == (options.drawer ? 1u : 0u), "drawer pulse");
  check(job.cuts.size() == (options.cut ? 1u : 0u), "cut");
  for (std::uint64_t y = 0; y < height; ++y) {
    for (std::uint64_t x = 0; x < row_bytes * 8; ++x) {
      bool black = false;
      if (x < width) {
        const std::uint8_t* px = rgba.data() + 4 * (y * width + x);
        const unsigned luma = (299u * px[0] + 587u * px[1] + 114u * px[2]) / 1000u;
        black = px[3] >= 128 && luma < options.threshold;
      }
      check(job.dot(x, y) == black, "a dot differs from the threshold rule");
    }
  }
  return 0;
}
