// HTTPS GET for the update task.
// Linux: libcurl. Windows: WinHTTP.
//
// Only https URLs are fetched, redirects included; server certificates and
// host names are always checked. A request carries exactly two headers of its
// own, "accept" and "user-agent" (plus "Host", which HTTP requires).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace tevara::platform {

struct HttpResponse {
  int status = 0;
  std::vector<std::uint8_t> body;
};

// What one request may take: a longer body, a connection that takes too long,
// a transfer that delivers no byte for `stall` or lasts longer than `total`
// fails the request. Memory grows with the bytes received, never with a length
// the server announces.
struct HttpLimits {
  std::uint64_t max_body_bytes = 0;
  std::chrono::seconds connect{30};
  std::chrono::seconds stall{60};
  std::chrono::seconds total{600};
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // GET `url` with the given "accept" header value; any status is a response.
  // Fails when the request cannot be made or read (name, connection, TLS) or
  // goes beyond `limits`.
  virtual Result<HttpResponse> get(const std::string& url, std::string_view accept,
                                   const HttpLimits& limits) = 0;
  // Makes a running and every later request fail soon; callable from any thread.
  virtual void cancel() = 0;
};

// `user_agent` is sent as the "user-agent" header. `ca_file` (PEM) replaces the
// system's trusted roots; only tests use it.
std::unique_ptr<HttpClient> make_http_client(
    std::string user_agent, std::optional<std::filesystem::path> ca_file = std::nullopt);

}  // namespace tevara::platform
