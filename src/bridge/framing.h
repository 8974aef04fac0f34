// HTTP/1.1 request framing for the bridge, independent of sockets: bytes in,
// a request head, then its body, or the status of a framing error. One framer
// per connection, reset for each request; pipelined bytes stay with the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/pipeline.h"

namespace tevara::bridge {

// Limits on a request's head.
struct HeadLimits {
  std::size_t max_line_bytes = 8192;   // the request line and each header line
  std::size_t max_head_bytes = 32768;  // request line, header lines and the blank line
  std::size_t max_header_count = 100;
};

// Framing facts of a head, beside the request itself.
struct RequestHeadInfo {
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
  bool keep_alive = true;
  bool expects_continue = false;  // "Expect: 100-continue"
  bool is_head = false;           // method HEAD: the answer carries no body
  bool has_body() const { return chunked || (content_length && *content_length > 0); }
};

class RequestFramer {
 public:
  enum class Event {
    kNeedMore,  // feed more bytes
    kHead,      // head() and info() are ready; call begin_body() to read the body
    kComplete,  // the whole request is in request()
    kError,     // answer error_status() and close; nothing more is parsed
  };
  struct Step {
    Event event;
    std::size_t consumed;  // bytes of the input that belong to this request
  };

  explicit RequestFramer(const HeadLimits& limits);
  ~RequestFramer();
  RequestFramer(const RequestFramer&) = delete;
  RequestFramer& operator=(const RequestFramer&) = delete;

  // Parses from the start of `input`, the caller's unconsumed bytes; the
  // caller drops `consumed` bytes before the next call.
  Step parse(std::string_view input);
  // After kHead: a body follows (or, without one, the request is complete on
  // the next parse).
  void begin_body();

  RawRequest& request() { return request_; }
  const RequestHeadInfo& info() const { return info_; }
  std::uint16_t error_status() const { return error_status_; }
  // Starts over for the next request on the same connection.
  void reset();

 private:
  struct Parser;
  Step head_step(std::string_view input);
  Step body_step(std::string_view input);
  Step error(std::uint16_t status);

  HeadLimits limits_;
  std::unique_ptr<Parser> parser_;
  RawRequest request_;
  RequestHeadInfo info_;
  enum class Phase { kHead, kHeadDone, kBody, kDone, kFailed } phase_ = Phase::kHead;
  std::uint16_t error_status_ = 0;
};

// The bytes of a response: status line, the response's headers in their
// order, Content-Length (not for 204) and, when closing, "Connection: close";
// no body for a HEAD request.
std::string serialize_response(const BridgeResponse& response, bool head_only, bool close);

// An answer of the framing itself (400, 408, 413, 431, 505): no body, no
// headers of the bridge's own, connection closed.
std::string framing_answer(std::uint16_t status);

}  // namespace tevara::bridge
