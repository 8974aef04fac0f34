// The bridge's constants and its one set of limits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tevara::bridge {

inline constexpr std::uint16_t kBridgeFirstPort = 17891;
inline constexpr std::uint16_t kBridgeLastPort = 17899;
inline constexpr std::size_t kMaxBodyBytes = 8388608;  // 8 MiB

struct BridgeOptions {
  std::uint16_t first_port = kBridgeFirstPort;
  std::uint16_t last_port = kBridgeLastPort;
  // The whole head of a request must arrive within this time of its first
  // byte; past it the connection is closed.
  std::chrono::milliseconds head_deadline{10000};
  // A body's whole time: this, plus its declared length at `body_min_rate`
  // (a chunked body counts as the body limit). Past it the connection is
  // closed, and its share of the body budget is free again: a client cannot
  // hold the budget by sending a byte now and then.
  std::chrono::milliseconds body_deadline{10000};
  std::size_t body_min_rate = 64u << 10;  // bytes per second
  // The time an answer may take to leave, and that a keep-alive connection
  // may wait for its next request.
  std::chrono::milliseconds write_deadline{10000};
  std::chrono::milliseconds keep_alive_idle{30000};
  // The request line and each header line, the whole head, header fields.
  std::size_t max_line_bytes = 8192;
  std::size_t max_head_bytes = 32768;
  std::size_t max_header_count = 100;
  // Open connections, and the policy past that cap: least shown, first
  // closed. A connection has `connection_grace` from its accept (and from
  // each answer it is kept alive after) to deliver its next head; in that
  // time it is closed for the cap only when nothing else can be. Each
  // connection accepted past the cap closes one other, the first kind of
  // these that there is, the oldest of its kind:
  //   1. answered without the token: a refusal or a framing error being
  //      sent, lingering after one (or after a preflight), a preflight's
  //      answer still unsent when the grace has passed since it began;
  //   2. past its grace without a complete head (silent, or the slowest
  //      heads: the longest time since it could have begun);
  //   3. past its grace after an authorised answer (kept alive, lingering);
  //   4. in its grace, or sending a preflight's answer within the grace
  //      from its start (a browser's preflight looks like a flood's). With
  //      every connection in its grace, accepting goes on and the one
  //      nearest the end of its grace is closed: pausing would leave the
  //      page's connection in the kernel's backlog behind the flood's, and a
  //      loopback client delivers its head in a few milliseconds, far less
  //      than a flood needs to open `max_connections` more. At the defaults
  //      the grace is never cut short below 2,048 new connections a second
  //      (512 in 250 ms).
  // Never closed for the cap: the connection just accepted, and a request
  // that has delivered an authorised head, until its answer is sent. When
  // only those are open, accepting pauses until one ends (the kernel's
  // backlog holds the next ones).
  std::size_t max_connections = 512;
  std::chrono::milliseconds connection_grace{250};
  // Request body bytes held in memory across all connections. An upload
  // waits, unread (TCP pushes back on its sender), until its whole declared
  // length fits; chunked bodies reserve the body limit. At least 8 MiB + 1.
  std::size_t body_budget = 32u << 20;
  // After an answer that closes the connection, unread bytes are drained
  // (never parsed) for at most this long and at most 1 MiB, so that the
  // answer is not lost to a reset.
  std::chrono::milliseconds linger{2000};

  // The body phase's deadline for a body of `length` bytes.
  std::chrono::milliseconds body_time(std::size_t length) const {
    const std::size_t rate = body_min_rate == 0 ? 1 : body_min_rate;
    return body_deadline +
           std::chrono::milliseconds(length / rate * 1000 + length % rate * 1000 / rate);
  }
};

}  // namespace tevara::bridge
