// Black-and-white PNG images of printed jobs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "escpos_decoder.h"

namespace tevara::virtual_printer {

// The printed image of a job as a 1-bit greyscale PNG (black dots black).
// Fails for a job without an image or one larger than `max_dots` dots.
bool write_job_png(const Job& job, const std::string& path, std::uint64_t max_dots,
                   std::string* error);

// A PNG read back as black (true) and white (false) pixels, row by row:
// a pixel is black when its grey value (or luma) is below 128.
struct BlackWhiteImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<bool> black;
};
std::optional<BlackWhiteImage> read_png(const std::string& path);

}  // namespace tevara::virtual_printer
