// The run's native services: the spooler, the updater, the bridge and the
// machine checks.
#include "app/services.h"

#include "app/native_host.h"
#include "bridge/bridge.h"
#include "platform/machine_checks.h"
#include "spooler/print_receipt.h"
#include "spooler/spooler.h"
#include "updater/updater.h"

namespace tevara::app {

struct Services {
  std::shared_ptr<spooler::Spooler> spooler;
  std::shared_ptr<updater::Updater> updater;  // holds the pending update slot
  std::shared_ptr<NativeHost> host;
};

Result<std::string> make_token() { return bridge::make_bridge_token(); }

std::shared_ptr<Services> make_services() {
  auto services = std::make_shared<Services>();
  services->spooler = spooler::make_system_spooler();
  services->updater = updater::make_updater();
  services->host = std::make_shared<NativeHost>(services->spooler, services->updater);
  return services;
}

std::optional<std::uint16_t> start_bridge(const std::shared_ptr<AccessState>& access,
                                          const std::shared_ptr<Services>& services) {
  return bridge::start_bridge(access, services->host);
}

void start_update_task(platform::Shell&, const std::shared_ptr<Services>& services) {
  // The updater runs its one pass on a worker of its own and stays silent.
  if (services->updater) services->updater->start_staging();
}

platform::CommandReply print_receipt(const platform::CommandCall& call, Services& services) {
  const bool binary =
      call.content_type.empty() || call.content_type.starts_with("application/octet-stream");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(call.body.data());
  Status printed = spooler::print_receipt(std::span(bytes, call.body.size()), binary, call.header,
                                          *services.spooler);
  if (!printed.ok()) return fail(printed.error());
  return std::string("null");
}

bool machine_checks() { return platform::run_machine_checks(); }

}  // namespace tevara::app
