// Tells a label job (ZPL, TSPL or EPL text) from an ESC/POS one: a label is
// text (no control bytes but tab, CR and LF) in which its language shows:
// ZPL a ^XA, TSPL a line beginning with SIZE or CLS, EPL a line that is N
// alone or begins with a print command P<copies>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tevara::virtual_printer {

struct LabelJob {
  std::string language;    // "zpl", "tspl", "epl": the extension of its text file
  std::size_t labels = 0;  // formats (ZPL ^XA) or print commands (TSPL PRINT, EPL P)
};

std::optional<LabelJob> label_job(std::span<const std::uint8_t> data);

// "ZPL label, 1 format", "TSPL label, 2 print commands", ...
std::string label_summary(const LabelJob& job);

}  // namespace tevara::virtual_printer
