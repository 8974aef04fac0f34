// The local bridge: an HTTP/1.1 server on 127.0.0.1 that the hosted
// application calls for printing, the cash drawer and the shell's update.
//
// One event-loop thread runs every connection (listener.h, session.h); one
// bridge thread runs the endpoints on complete, admitted requests strictly
// one after another, in arrival order (route.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bridge/display.h"
#include "bridge/options.h"
#include "bridge/updates.h"
#include "lib/access_state.h"
#include "lib/result.h"
#include "spooler/receipt_service.h"

namespace tevara::bridge {

// The per-run token: 32 lower-case hex digits from 16 bytes of the operating
// system's cryptographic random generator.
Result<std::string> make_bridge_token();

// What the endpoints call; they live as long as the bridge.
struct BridgeServices {
  std::shared_ptr<spooler::ReceiptService> receipts;
  std::shared_ptr<Updates> updates;
  std::shared_ptr<CustomerDisplay> display;  // none: GET /screens and /display/* are not found
};

// A running bridge. Destroying it stops the listener and the bridge thread.
class BridgeServer {
 public:
  class Impl;
  explicit BridgeServer(std::unique_ptr<Impl> impl);
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  std::uint16_t port() const;
  // Stops accepting, finishes the requests already queued and joins the threads.
  void stop();

 private:
  std::unique_ptr<Impl> impl_;
};

// Binds 127.0.0.1 on the first free port of the range (exclusively: a port on
// which another socket listens is never shared) and starts the threads.
// Failures: "no_port" when no port of the range can be bound,
// "thread_failed" when a thread cannot be started.
Result<std::unique_ptr<BridgeServer>> start_bridge_server(std::shared_ptr<AccessState> access,
                                                          BridgeServices services,
                                                          const BridgeOptions& options);

// The shell's bridge for the rest of the process: ports 17891 to 17899 (or the
// given range); the bound port, or none when it cannot start.
std::optional<std::uint16_t> start_bridge(std::shared_ptr<AccessState> access,
                                          BridgeServices services);
std::optional<std::uint16_t> start_bridge(std::shared_ptr<AccessState> access,
                                          BridgeServices services, std::uint16_t first_port,
                                          std::uint16_t last_port);

}  // namespace tevara::bridge
