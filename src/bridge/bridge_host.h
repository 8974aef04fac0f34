// The native operations behind the bridge's endpoints.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/result.h"

namespace tevara::bridge {

class BridgeHost {
 public:
  virtual ~BridgeHost() = default;
  // One RAW job; failures: "no_printer", "printer_unavailable", "print_failed".
  virtual Status print_raw(const std::optional<std::string>& printer,
                           std::span<const std::uint8_t> bytes) = 0;
  // Never fails: an empty list when printers cannot be listed.
  virtual std::vector<std::string> list_printers() = 0;
  // The version waiting in the pending update slot, if any.
  virtual std::optional<std::string> staged_update_version() = 0;
  // Does not return on success; failures: "no_update", "update_failed".
  virtual Status install_staged_update() = 0;
};

}  // namespace tevara::bridge
