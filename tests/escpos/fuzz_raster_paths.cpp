// The vector raster paths against the scalar one: for any width, threshold
// and pixels, every path this processor runs gives the scalar path's stream
// byte for byte, plain and compact, and so does the scalar path fed the
// pixels in pieces (split where the option byte's upper bits say). The first
// four bytes are the width (16 bits, little-endian, 0 read as 1), the
// threshold and the option bits; the rest are the pixels, as many whole rows
// as they fill.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "escpos/raster_paths.h"

namespace {

void check(bool ok, const char* what, tevara::escpos::RasterPath path) {
  if (!ok) {
    std::fprintf(stderr, "broken on %s: %s\n", tevara::escpos::raster_path_name(path), what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tevara;
  using namespace tevara::escpos;
  constexpr std::size_t kHeader = 4;
  if (size < kHeader) return 0;
  std::uint64_t width = data[0] | (data[1] << 8);
  if (width == 0) width = 1;
  ReceiptOptions options;
  options.threshold = data[2];
  options.cut = data[3] & 1;
  options.drawer = data[3] & 2;
  const std::span<const std::uint8_t> pixels(data + kHeader, size - kHeader);
  const std::uint64_t height = pixels.size() / 4 / width;
  if (height == 0) return 0;
  const std::span<const std::uint8_t> rgba = pixels.first(height * width * 4);

  for (const bool compact : {false, true}) {
    options.compact = compact;
    const Result<Bytes> reference =
        encode_receipt_on(RasterPath::kScalar, width, height, rgba, options);
    check(reference.ok(), "refused a fitting image", RasterPath::kScalar);
    for (const RasterPath path : kRasterPaths) {
      if (path == RasterPath::kScalar || !raster_path_supported(path)) continue;
      const Result<Bytes> stream = encode_receipt_on(path, width, height, rgba, options);
      check(stream.ok(), "refused a fitting image", path);
      check(*stream == *reference, compact ? "compact stream differs" : "stream differs", path);
    }
    Result<ReceiptEncoder> encoder =
        ReceiptEncoder::start_on(RasterPath::kScalar, width, height, rgba.size(), options);
    check(encoder.ok(), "refused a fitting image in pieces", RasterPath::kScalar);
    const std::size_t piece = 1 + (data[3] >> 2) * 7;
    for (std::size_t at = 0; at < rgba.size(); at += piece) {
      encoder->add(rgba.subspan(at, std::min(piece, rgba.size() - at)));
    }
    const Result<Bytes> pieced = encoder->finish();
    check(pieced.ok() && *pieced == *reference, "stream in pieces differs", RasterPath::kScalar);
  }
  return 0;
}
