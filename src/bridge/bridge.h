// The local bridge: an HTTP/1.1 server on 127.0.0.1 that the hosted
// application calls for printing, the cash drawer and the shell's update.
//
// One event-loop thread accepts connections and frames requests; one bridge
// thread handles complete requests strictly one after another, in arrival order.
#pragma once

#include <chrono>
#include <cstddef>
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

// The bridge's named limits. Every connection's I/O runs on one event-loop
// thread; requests are handled one at a time on the bridge thread.
struct BridgeOptions {
  std::uint16_t first_port = kBridgeFirstPort;
  std::uint16_t last_port = kBridgeLastPort;
  // A body that makes no progress for this long is a read error (400).
  std::chrono::milliseconds read_timeout{10000};
  // The whole head of a request must arrive within this time of its first
  // byte (else 408 and the connection closes).
  std::chrono::milliseconds head_deadline{10000};
  // A keep-alive connection with no request under way is closed after this.
  std::chrono::milliseconds keep_alive_idle{30000};
  // The request line and each header line, the whole head, header fields.
  std::size_t max_line_bytes = 8192;
  std::size_t max_head_bytes = 32768;
  std::size_t max_header_count = 100;
  // Open connections; past it the oldest idle one is closed (never the new one).
  std::size_t max_connections = 512;
  // Request body bytes held in memory across all connections. An upload
  // waits, unread (TCP pushes back on its sender), until its whole declared
  // length fits; chunked bodies reserve the body limit. At least 8 MiB + 1.
  std::size_t body_budget = 32u << 20;
  // After an answer that closes the connection, unread bytes are drained
  // (never parsed) for at most this long and at most 1 MiB, so that the
  // answer is not lost to a reset.
  std::chrono::milliseconds linger{2000};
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
