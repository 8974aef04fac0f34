// The bridge's native operations: printing through the system spooler and the
// update waiting in the pending update slot.
#pragma once

#include <memory>

#include "bridge/bridge_host.h"
#include "spooler/spooler.h"
#include "updater/updater.h"

namespace tevara::app {

class NativeHost : public bridge::BridgeHost {
 public:
  // `updater` may be null (no update service); it must outlive the host.
  NativeHost(std::shared_ptr<spooler::Spooler> spooler, std::shared_ptr<updater::Updater> updater)
      : spooler_(std::move(spooler)), updater_(std::move(updater)) {}

  Status print_raw(const std::optional<std::string>& printer,
                   std::span<const std::uint8_t> bytes) override {
    return spooler_->print_raw(printer, bytes);
  }
  std::vector<std::string> list_printers() override { return spooler_->list_printers(); }
  std::optional<std::string> staged_update_version() override {
    return updater_ ? updater_->staged_update_version() : std::nullopt;
  }
  Status install_staged_update() override {
    return updater_ ? updater_->install_staged_update() : Status(fail("no_update"));
  }

 private:
  std::shared_ptr<spooler::Spooler> spooler_;
  std::shared_ptr<updater::Updater> updater_;
};

}  // namespace tevara::app
