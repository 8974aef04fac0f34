// The local bridge: an HTTP/1.1 server on 127.0.0.1 that the hosted
// application calls for printing, the cash drawer, the shop's devices and
// the shell's update.
//
// One event-loop thread runs every connection (listener.h, session.h); one
// bridge thread runs the routes' handlers (lib/route.h; each feature owns its
// rows) on complete, admitted requests strictly one after another, in
// arrival order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bridge/options.h"
#include "lib/access_state.h"
#include "lib/result.h"
#include "lib/route.h"

namespace tevara::bridge {

// The per-run token: 32 lower-case hex digits from 16 bytes of the operating
// system's cryptographic random generator.
Result<std::string> make_bridge_token();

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
// The routes (the bridge's own GET /status among them) live as long as the
// server. Failures: no_port when no port of the range can be bound, system
// when a thread cannot be started.
Result<std::unique_ptr<BridgeServer>> start_bridge_server(std::shared_ptr<AccessState> access,
                                                          Routes routes,
                                                          const BridgeOptions& options);

}  // namespace tevara::bridge
