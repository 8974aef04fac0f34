// A minimal HTTP/1.1 client over a plain loopback socket, for requests whose
// bytes the tests control exactly (a declared length without a body, a
// stalled client, duplicate headers, chunked bodies).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tevara::bridge::testing {

#ifdef _WIN32
using Socket = SOCKET;
inline void close_socket(Socket s) {
  closesocket(s);
}
inline constexpr int kNoSignal = 0;
inline int poll_one(Socket s, int timeout_ms) {
  WSAPOLLFD p{s, POLLRDNORM, 0};
  return WSAPoll(&p, 1, timeout_ms);
}
inline void set_receive_timeout(Socket s, int seconds) {
  DWORD ms = static_cast<DWORD>(seconds) * 1000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof(ms));
}
// Winsock must be started before the first socket of the process.
inline const bool kWinsockStarted = [] {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();
#else
using Socket = int;
inline void close_socket(Socket s) {
  ::close(s);
}
inline constexpr int kNoSignal = MSG_NOSIGNAL;
inline int poll_one(Socket s, int timeout_ms) {
  pollfd p{s, POLLIN, 0};
  return poll(&p, 1, timeout_ms);
}
inline void set_receive_timeout(Socket s, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}
#endif

inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

struct RawResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (iequals(n, name)) return v;
    }
    return std::nullopt;
  }
  // The bridge's cross-origin block and "Vary".
  int cross_origin_header_count() const {
    int n = 0;
    for (const auto& [name, value] : headers) {
      if (iequals(name.substr(0, 15), "access-control-") || iequals(name, "vary")) ++n;
    }
    return n;
  }
};

class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    set_receive_timeout(fd_, 20);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  }
  ~RawConnection() { close_socket(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }

  bool send_all(std::string_view data) {
    while (!data.empty()) {
      const int n = ::send(fd_, data.data(), static_cast<int>(data.size()), kNoSignal);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // True when the peer has sent something (or closed) within `timeout_ms`.
  bool readable_now(int timeout_ms = 0) { return poll_one(fd_, timeout_ms) > 0; }

  // How long a read waits before it gives up.
  void set_receive_timeout_seconds(int seconds) { set_receive_timeout(fd_, seconds); }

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

  // True when the last read saw the peer close the connection (not a timeout).
  bool closed_by_peer() const { return last_read_ == 0; }

  // True when the peer closes the connection (before the receive timeout).
  bool wait_closed() {
    while (fill()) {
    }
    return last_read_ == 0;
  }

 private:
  bool fill() {
    char chunk[65536];
    const int n = static_cast<int>(::recv(fd_, chunk, sizeof(chunk), 0));
    last_read_ = n;
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  Socket fd_;
  bool connected_ = false;
  int last_read_ = -1;
  std::string buffer_;
};

// "METHOD target HTTP/1.1" with Host, the given headers, Connection: close and,
// when there is a body or the method is POST, its Content-Length.
inline std::string http_request(std::string_view method, std::string_view target,
                                const std::vector<std::pair<std::string, std::string>>& headers,
                                std::string_view body = {}) {
  std::string out;
  out += method;
  out += ' ';
  out += target;
  out += " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  if (!body.empty() || method == "POST")
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

// The same request on a persistent connection (no "Connection: close").
inline std::string keep_alive_request(
    std::string_view method, std::string_view target,
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body = {}) {
  std::string out = http_request(method, target, headers, body);
  out.erase(out.find("Connection: close\r\n"), 19);
  return out;
}

inline std::optional<RawResponse> roundtrip(std::uint16_t port, const std::string& request) {
  RawConnection c(port);
  if (!c.connected() || !c.send_all(request)) return std::nullopt;
  return c.read_response();
}

}  // namespace tevara::bridge::testing
