// What the bridge needs of the shell's update: the one waiting to be installed.
#pragma once

#include <optional>
#include <string>

#include "lib/result.h"

namespace tevara::bridge {

class Updates {
 public:
  virtual ~Updates() = default;
  // The version waiting in the pending update slot, if any.
  virtual std::optional<std::string> staged_update_version() = 0;
  // Empties the slot and starts the installer (the process then ends).
  // Failures: "no_update", "update_failed".
  virtual Status install_staged_update() = 0;
};

}  // namespace tevara::bridge
