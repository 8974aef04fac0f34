// The update feature's rows of the bridge's table: GET /update (the staged
// version) and POST /update/install.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lib/result.h"
#include "lib/route.h"

namespace tevara::updater {

// What the endpoints need of the shell's update: the one waiting to be
// installed.
class StagedUpdates {
 public:
  virtual ~StagedUpdates() = default;
  // The version waiting in the pending update slot, if any.
  virtual std::optional<std::string> staged_update_version() = 0;
  // Empties the slot and starts the installer (the process then ends).
  // Failures: no_update, update_failed.
  virtual Status install_staged_update() = 0;
};

// Without `updates` (a build with no update service) nothing is ever staged.
Routes update_routes(std::shared_ptr<StagedUpdates> updates);

}  // namespace tevara::updater
