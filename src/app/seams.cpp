// Composition with the bridge, spooler, updater and machine-check modules.
//
// SEAM: the functions marked below stand in for modules that are built
// alongside this one; each one names the call that replaces it.
#include "app/seams.h"

#include <sys/random.h>

#include <array>

#if __has_include("platform/machine_checks.h")
#include "platform/machine_checks.h"
#define TEVARA_HAVE_MACHINE_CHECKS 1
#endif

namespace tevara::app {

struct Services {
  // SEAM: the pending update slot (src/updater) and the bridge host over it
  // and the spooler (src/spooler) belong here.
};

std::string make_token() {
  // SEAM: bridge::make_bridge_token().
  std::array<unsigned char, 16> bytes{};
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

std::shared_ptr<Services> make_services() { return std::make_shared<Services>(); }

std::optional<std::uint16_t> start_bridge(const std::shared_ptr<AccessState>&,
                                          const std::shared_ptr<Services>&) {
  // SEAM: bridge::start_bridge(access, host) with the host over the services.
  return std::nullopt;
}

void start_update_task(platform::Shell&, const std::shared_ptr<Services>&) {
  // SEAM: the updater's background task on shell.spawn(), filling the
  // pending update slot.
}

platform::CommandReply print_receipt(const platform::CommandCall&, Services&) {
  // SEAM: spooler's print_receipt(call.body, call.header, spooler).
  return fail("print_receipt is not available in this build");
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
