// A minimal HTTP/1.1 client over a plain loopback socket (Boost.Asio, the
// same on every system), for requests whose bytes the tests control exactly
// (a declared length without a body, a stalled client, duplicate headers,
// chunked bodies).
#pragma once

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/ascii.h"

namespace tevara::bridge::testing {

namespace asio = boost::asio;

struct RawResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (ascii_iequals(n, name)) return v;
    }
    return std::nullopt;
  }
  // The bridge's cross-origin block and "Vary".
  int cross_origin_header_count() const {
    int n = 0;
    for (const auto& [name, value] : headers) {
      if (ascii_iequals(name.substr(0, 15), "access-control-") || ascii_iequals(name, "vary")) ++n;
    }
    return n;
  }
};

class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) : socket_(io_) {
    boost::system::error_code ec;
    socket_.connect({asio::ip::address_v4::loopback(), port}, ec);
    connected_ = !ec;
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }

  bool send_all(std::string_view data) {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(data.data(), data.size()), ec);
    return !ec;
  }

  // True when the peer has sent something (or closed) within `timeout_ms`.
  bool readable_now(int timeout_ms = 0) {
    if (!buffer_.empty()) return true;
    bool ready = false;
    socket_.async_wait(asio::socket_base::wait_read,
                       [&](boost::system::error_code ec) { ready = !ec; });
    run(std::chrono::milliseconds(timeout_ms));
    return ready;
  }

  // How long a read waits before it gives up.
  void set_receive_timeout_seconds(int seconds) {
    receive_timeout_ = std::chrono::seconds(seconds);
  }

  // Reads one response: the head, then Content-Length bytes of body (or
  // everything up to the end of the stream). nullopt when the peer closed first.
  // `no_body`: the answer to a HEAD request, whose Content-Length has no bytes.
  std::optional<RawResponse> read_response(bool no_body = false) {
    std::size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    RawResponse r;
    const std::string head = buffer_.substr(0, head_end);
    buffer_.erase(0, head_end + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string status_line = head.substr(0, line_end);
    r.status = std::stoi(status_line.substr(9, 3));
    while (line_end != std::string::npos) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line =
          head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      const std::size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers.emplace_back(line.substr(0, colon), value);
    }
    if (no_body || r.status == 204 || r.status / 100 == 1) {
      // No body.
    } else if (auto length = r.header("Content-Length")) {
      const std::size_t n = std::stoul(*length);
      while (buffer_.size() < n) {
        if (!fill()) break;
      }
      r.body = buffer_.substr(0, n);
      buffer_.erase(0, std::min(n, buffer_.size()));
    } else {
      while (fill()) {
      }
      r.body = std::move(buffer_);
      buffer_.clear();
    }
    return r;
  }

  // True when the peer closes the connection (before the receive timeout),
  // whatever it sends first.
  bool wait_closed() {
    while (fill()) {
    }
    return closed_;
  }

 private:
  // One io_context per connection (the tests' clients run on threads of
  // their own). Not a thread_local one: in the mingw-w64 build the run-time's
  // clean-up of a thread local with a destructor crashed client threads at
  // their exit (a heap fault in free, under Wine).
  asio::io_context& io() { return io_; }

  void run(std::chrono::milliseconds timeout) {
    io().restart();
    io().run_for(timeout);
    if (!io().stopped()) {
      // Timed out: the operation ends as cancelled.
      socket_.cancel();
      io().restart();
      io().run();
    }
  }

  // Reads what arrives within the receive timeout; false on the peer's close,
  // an error or the timeout.
  bool fill() {
    // Once the peer has closed there is nothing more to read.
    if (closed_) return false;
    boost::system::error_code result = asio::error::timed_out;
    std::size_t n = 0;
    bool done = false;
    socket_.async_read_some(asio::buffer(chunk_), [&](boost::system::error_code ec, std::size_t k) {
      done = true;
      result = ec;
      n = k;
    });
    run(receive_timeout_);
    if (!done || (result && result == asio::error::operation_aborted)) return false;
    if (result) {
      closed_ = result == asio::error::eof || result == asio::error::connection_reset;
      return false;
    }
    buffer_.append(chunk_.data(), n);
    return true;
  }

  asio::io_context io_{1};
  asio::ip::tcp::socket socket_;
  bool connected_ = false;
  bool closed_ = false;
  std::chrono::milliseconds receive_timeout_{20000};
  std::array<char, 65536> chunk_{};
  std::string buffer_;
};

// "METHOD target HTTP/1.1" with the bridge's own Host, the given headers,
// Connection: close and, when there is a body or the method is POST, its
// Content-Length.
inline std::string http_request(std::uint16_t port, std::string_view method,
                                std::string_view target,
                                const std::vector<std::pair<std::string, std::string>>& headers,
                                std::string_view body = {}) {
  std::string out;
  out += method;
  out += ' ';
  out += target;
  out += " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  if (!body.empty() || method == "POST")
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

// The same request on a persistent connection (no "Connection: close").
inline std::string keep_alive_request(
    std::uint16_t port, std::string_view method, std::string_view target,
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body = {}) {
  std::string out = http_request(port, method, target, headers, body);
  out.erase(out.find("Connection: close\r\n"), 19);
  return out;
}

// The page the tests' bridges are started for, and the fields that
// authorise its requests.
inline constexpr char kToken[] = "0123456789abcdef0123456789abcdef";
inline constexpr char kOrigin[] = "https://shop.example.com";
inline const std::string kAuth =
    std::string("Origin: ") + kOrigin + "\r\nx-tevara-token: " + kToken + "\r\n";

// A request head with the bridge's own Host: the request line, Host, then
// `fields` (each line ending in CRLF).
inline std::string head(std::uint16_t port, std::string_view request_line,
                        std::string_view fields) {
  return std::string(request_line) + "\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
         std::string(fields) + "\r\n";
}

inline std::optional<RawResponse> roundtrip(std::uint16_t port, const std::string& request) {
  RawConnection c(port);
  if (!c.connected() || !c.send_all(request)) return std::nullopt;
  return c.read_response();
}

// The page's own request (its origin and token), on a connection of its own.
inline std::optional<RawResponse> page_roundtrip(std::uint16_t port, std::string_view method,
                                                 std::string_view target,
                                                 std::string_view body = {}) {
  return roundtrip(port, http_request(port, method, target,
                                      {{"Origin", kOrigin}, {"x-tevara-token", kToken}}, body));
}

}  // namespace tevara::bridge::testing
