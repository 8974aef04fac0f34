// The bridge's two services over the shell's own: the receipt service, and
// the updater's pending update slot as its Updates.
#pragma once

#include <memory>

#include "bridge/bridge.h"
#include "platform/settings_files.h"
#include "spooler/receipt_service.h"
#include "updater/updater.h"

namespace tevara::app {

// Without an updater (no update service in this build) nothing is ever staged.
class UpdaterUpdates final : public bridge::Updates {
 public:
  explicit UpdaterUpdates(std::shared_ptr<updater::Updater> updater)
      : updater_(std::move(updater)) {}

  std::optional<std::string> staged_update_version() override {
    return updater_ ? updater_->staged_update_version() : std::nullopt;
  }
  Status install_staged_update() override {
    return updater_ ? updater_->install_staged_update() : Status(fail("no_update"));
  }

 private:
  std::shared_ptr<updater::Updater> updater_;
};

inline bridge::BridgeServices bridge_services(std::shared_ptr<spooler::ReceiptService> receipts,
                                              std::shared_ptr<updater::Updater> updater) {
  return {std::move(receipts), std::make_shared<UpdaterUpdates>(std::move(updater)), nullptr};
}

// The shell's receipt service: the system's spooler, the keys journalled in
// the user's data folder.
inline std::shared_ptr<spooler::ReceiptService> make_receipt_service() {
  return spooler::make_receipt_service(std::make_shared<platform::OsSettingsFiles>());
}

}  // namespace tevara::app
