// Decodes the ESC/POS commands of a receipt job the way a thermal printer
// reads them: ESC @, ESC p, ESC a, ESC d, ESC J, LF, GS v 0 and GS V, and the
// status requests DLE EOT n, GS a n and GS ( H fn 48, which print nothing.
// Every length is checked against the bytes present; an unknown or truncated
// command is reported and ends the decoding of the job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tevara::virtual_printer {

struct DrawerPulse {
  int pin = 2;  // drawer kick connector pin: 2 or 5
  unsigned on_ms = 0;
  unsigned off_ms = 0;
  friend bool operator==(const DrawerPulse&, const DrawerPulse&) = default;
};

enum class CutKind { kFull, kPartial };

// One GS v 0 image: `rows` rows of `row_bytes` bytes, bit 7 of a row's first
// byte the leftmost dot, a set bit a black dot; printed `scale_x` times as
// wide and `scale_y` times as tall. Blank paper fed with ESC J n between or
// around the images is a block of `rows` dot rows with no bytes (row_bytes 0).
struct RasterBlock {
  std::uint32_t row_bytes = 0;
  std::uint32_t rows = 0;
  std::uint32_t scale_x = 1;
  std::uint32_t scale_y = 1;
  std::vector<std::uint8_t> bits;

  bool is_feed() const { return row_bytes == 0; }
};

struct Job {
  std::size_t size = 0;             // bytes received
  std::size_t initializations = 0;  // ESC @
  std::vector<DrawerPulse> drawer_pulses;
  std::vector<RasterBlock> raster;               // images and dot feeds, top to bottom
  unsigned feed_lines = 0;                       // ESC d n and LF (after the image, not part of it)
  std::vector<CutKind> cuts;                     // GS V, in order
  int justification = 0;                         // ESC a: 0 left, 1 centre, 2 right (the last one)
  std::size_t text_bytes = 0;                    // printable bytes outside commands (not rendered)
  std::size_t status_requests = 0;               // DLE EOT n
  std::optional<std::uint8_t> automatic_status;  // the last GS a n's n
  std::vector<std::string> process_ids;          // GS ( H fn 48, in order
  std::vector<std::string> problems;             // unknown or truncated commands, bad parameters

  // The printed image in dots: the widest block's width, the blocks' heights
  // summed (fed blank rows included).
  std::uint64_t width() const;
  std::uint64_t height() const;
  // GS v 0 images, and dot rows fed with ESC J.
  std::size_t images() const;
  std::uint64_t fed_rows() const;
  // Whether the dot at (x, y) of the image is black; dots beyond a narrower
  // block's right edge are white.
  bool dot(std::uint64_t x, std::uint64_t y) const;
};

Job decode(std::span<const std::uint8_t> stream);

// One line: size, image, drawer pulses, feed, cut, status requests, problems.
std::string summary(const Job& job);

}  // namespace tevara::virtual_printer
