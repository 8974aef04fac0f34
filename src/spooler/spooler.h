// Raw receipt jobs through the operating system's print spooler, and the
// list of printers a page can choose from.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/result.h"

namespace tevara::spooler {

// The document name every receipt job carries in the spooler.
inline constexpr char kJobName[] = "Tevara receipt";

class Spooler {
 public:
  virtual ~Spooler() = default;

  // Sends the bytes unchanged as one RAW job to the named printer (trimmed
  // of Unicode white space) or, when no name or a blank one is given, to
  // the default printer. Failures: "no_printer", "printer_unavailable",
  // "print_failed".
  virtual Status print_raw(const std::optional<std::string>& printer,
                           std::span<const std::uint8_t> bytes) = 0;

  // The printer names in the order the spooler gives them; empty when the
  // printers cannot be listed.
  virtual std::vector<std::string> list_printers() = 0;
};

// The spooler of the running system: winspool on Windows, CUPS elsewhere.
std::unique_ptr<Spooler> make_system_spooler();

}  // namespace tevara::spooler
