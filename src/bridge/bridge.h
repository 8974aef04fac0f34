// The local bridge: an HTTP/1.1 server on 127.0.0.1 that the hosted
// application calls for printing, the cash drawer and the shell's update.
//
// The HTTP library's threads accept connections and read complete requests;
// one bridge thread handles them strictly one after another, in arrival order.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bridge/bridge_host.h"
#include "lib/access_state.h"
#include "lib/result.h"

namespace tevara::bridge {

inline constexpr std::uint16_t kBridgeFirstPort = 17891;
inline constexpr std::uint16_t kBridgeLastPort = 17899;

// The per-run token: 32 lower-case hex digits from 16 bytes of the operating
// system's cryptographic random generator.
Result<std::string> make_bridge_token();

// "http://127.0.0.1:<port>"
std::string bridge_address(std::uint16_t port);

struct BridgeOptions {
  std::uint16_t first_port = kBridgeFirstPort;
  std::uint16_t last_port = kBridgeLastPort;
  // A connection that sends nothing for this long is dropped.
  std::chrono::milliseconds read_timeout{5000};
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
// which another socket listens is never shared) and starts the threads; null
// when no port of the range can be bound.
std::unique_ptr<BridgeServer> start_bridge_server(std::shared_ptr<AccessState> access,
                                                  std::shared_ptr<BridgeHost> host,
                                                  const BridgeOptions& options);

// The shell's bridge for the rest of the process: ports 17891 to 17899 (or the
// given range); the bound port, or none when every port is taken.
std::optional<std::uint16_t> start_bridge(std::shared_ptr<AccessState> access,
                                          std::shared_ptr<BridgeHost> host);
std::optional<std::uint16_t> start_bridge(std::shared_ptr<AccessState> access,
                                          std::shared_ptr<BridgeHost> host,
                                          std::uint16_t first_port, std::uint16_t last_port);

}  // namespace tevara::bridge
