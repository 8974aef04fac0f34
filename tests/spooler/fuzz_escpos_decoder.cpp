// The virtual printer's decoder with any job bytes: it ends, reports, and its
// picture of the job is consistent (every dot inside the image answers; the
// PNG writer refuses what is too large instead of allocating it).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "escpos_decoder.h"
#include "png_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tevara::virtual_printer;
  const Job job = decode(std::span<const std::uint8_t>(data, size));
  const std::string line = summary(job);
  std::uint64_t bits = 0;
  for (const RasterBlock& block : job.raster) {
    bits += block.bits.size();
    if (block.bits.size() != std::uint64_t{block.row_bytes} * block.rows) std::abort();
  }
  if (bits > size || job.size != size) std::abort();
  const std::uint64_t w = job.width();
  const std::uint64_t h = job.height();
  if (w > 0 && h > 0) {
    (void)job.dot(0, 0);
    (void)job.dot(w - 1, h - 1);
    (void)job.dot(w, h);
  }
  // The same image limit as the printer's, scaled down to a fuzzer's budget.
  std::string error;
  (void)write_job_png(job, "/dev/null", 1u << 20, &error);
  return 0;
}
