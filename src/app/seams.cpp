// Composition with the bridge, spooler, updater and machine-check modules.
#include "app/seams.h"

#include <array>
#include <random>

#include "app/native_host.h"
#ifdef TEVARA_HAVE_BRIDGE
#include "bridge/bridge.h"
#endif
#include "spooler/print_receipt.h"
#include "spooler/spooler.h"
#include "updater/updater.h"

#if __has_include("platform/machine_checks.h")
#include "platform/machine_checks.h"
#define TEVARA_HAVE_MACHINE_CHECKS 1
#endif

namespace tevara::app {

struct Services {
  std::shared_ptr<spooler::Spooler> spooler;
  std::shared_ptr<updater::Updater> updater;  // holds the pending update slot
  std::shared_ptr<NativeHost> host;
};

Result<std::string> make_token() {
#ifdef TEVARA_HAVE_BRIDGE
  return bridge::make_bridge_token();
#else
  // A build without the bridge still gives its pages a token of the same
  // form, from the system's random source.
  std::random_device random;
  std::array<unsigned char, 16> bytes{};
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(random() & 0xff);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
#endif
}

std::shared_ptr<Services> make_services() {
  auto services = std::make_shared<Services>();
  services->spooler = spooler::make_system_spooler();
  services->updater = updater::make_updater();
  services->host = std::make_shared<NativeHost>(services->spooler, services->updater);
  return services;
}

std::optional<std::uint16_t> start_bridge(const std::shared_ptr<AccessState>& access,
                                          const std::shared_ptr<Services>& services) {
#ifdef TEVARA_HAVE_BRIDGE
  return bridge::start_bridge(access, services->host);
#else
  (void)access;
  (void)services;
  return std::nullopt;  // this build has no bridge (Windows without httplib)
#endif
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

bool machine_checks() {
#ifdef TEVARA_HAVE_MACHINE_CHECKS
  return platform::run_machine_checks();
#else
  // SEAM: platform::run_machine_checks() from platform/machine_checks.h.
  return true;
#endif
}

}  // namespace tevara::app
