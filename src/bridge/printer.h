// What the bridge needs of the system's printers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/result.h"

namespace tevara::bridge {

class Printer {
 public:
  virtual ~Printer() = default;
  // One RAW job to the named printer (none: the default printer). Failures:
  // "no_printer", "printer_unavailable", "print_failed".
  virtual Status print_raw(const std::optional<std::string>& printer,
                           std::span<const std::uint8_t> bytes) = 0;
  // The printers' names; empty when they cannot be listed.
  virtual std::vector<std::string> list_printers() = 0;
};

}  // namespace tevara::bridge
