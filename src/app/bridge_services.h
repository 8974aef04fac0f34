// The bridge's two services over the shell's own: the system spooler as its
// Printer, the updater's pending update slot as its Updates.
#pragma once

#include <memory>

#include "bridge/bridge.h"
#include "spooler/spooler.h"
#include "updater/updater.h"

namespace tevara::app {

class SpoolerPrinter final : public bridge::Printer {
 public:
  explicit SpoolerPrinter(std::shared_ptr<spooler::SystemSpooler> spooler)
      : spooler_(std::move(spooler)) {}

  Status print_raw(const std::optional<std::string>& printer,
                   std::span<const std::uint8_t> bytes) override {
    return spooler_->print_raw(printer, bytes);
  }
  std::vector<std::string> list_printers() override { return spooler_->list_printers(); }
  Result<spooler::JobStatus> print_raw_job(const std::optional<std::string>& printer,
                                           std::span<const std::uint8_t> bytes) override {
    return spooler_->print_raw_job(printer, bytes);
  }
  std::vector<spooler::PrinterStatus> printer_details() override {
    return spooler_->printer_details();
  }
  Result<spooler::JobStatus> job_status(std::uint32_t id) override {
    return spooler_->job_status(id);
  }
  Result<spooler::JobOutcome> wait_for_job(std::uint32_t id,
                                           std::chrono::milliseconds timeout) override {
    return spooler_->wait_for_job(id, timeout);
  }

 private:
  std::shared_ptr<spooler::SystemSpooler> spooler_;
};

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

inline bridge::BridgeServices bridge_services(std::shared_ptr<spooler::SystemSpooler> spooler,
                                              std::shared_ptr<updater::Updater> updater) {
  return {std::make_shared<SpoolerPrinter>(std::move(spooler)),
          std::make_shared<UpdaterUpdates>(std::move(updater))};
}

}  // namespace tevara::app
