// HTTPS GET for the update task.
// Linux: libcurl, with its proxy variables (https_proxy, no_proxy).
// Windows: WinHTTP, with the current user's Internet Options proxy settings
// (manual proxy and bypass list, automatic configuration script, automatic
// detection).
//
// Only https URLs are fetched, redirects included; server certificates and
// host names are always checked. A request carries exactly two headers of its
// own, "accept" and "user-agent" (plus "Host", which HTTP requires), and a
// download that resumes a kept part also "Range".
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
// a transfer that delivers fewer than `min_rate` bytes per second on average
// over any `rate_window`, or (when `total` is not zero) lasts longer than
// `total` fails the request. Memory grows with the bytes received, never with
// a length the server announces.
struct HttpLimits {
  std::uint64_t max_body_bytes = 0;
  std::chrono::seconds connect{30};
  std::chrono::seconds rate_window{60};
  std::uint32_t min_rate = 1;
  std::chrono::seconds total{0};
};

struct DownloadResult {
  int status = 0;
  // Whether the body continued bytes kept from an earlier attempt.
  bool resumed = false;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // GET `url` with the given "accept" header value; any status is a response.
  // Fails when the request cannot be made or read (name, connection, TLS) or
  // goes beyond `limits`.
  virtual Result<HttpResponse> get(const std::string& url, std::string_view accept,
                                   const HttpLimits& limits) = 0;
  // GET `url` into `file`. Bytes that an earlier, interrupted call left in
  // `file` are asked for no more: the request asks for the rest with a range,
  // and a server that answers with the whole body (200) starts the file anew.
  // What arrived stays in `file` when the transfer fails. A status other than
  // 200 or 206 leaves the file as it was. `limits.max_body_bytes` caps the
  // whole file.
  virtual Result<DownloadResult> download(const std::string& url, std::string_view accept,
                                          const HttpLimits& limits,
                                          const std::filesystem::path& file) = 0;
  // Makes a running and every later request fail soon; callable from any thread.
  virtual void cancel() = 0;
};

// `user_agent` is sent as the "user-agent" header. `ca_file` (PEM) replaces the
// system's trusted roots; only tests use it.
std::unique_ptr<HttpClient> make_http_client(
    std::string user_agent, std::optional<std::filesystem::path> ca_file = std::nullopt);

}  // namespace tevara::platform
