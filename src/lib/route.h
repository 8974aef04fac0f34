// The bridge's routes as data: a request as an endpoint sees it, its answer,
// and the table that maps a method and a path to a handler. Each feature
// owns its rows (spooler/print_routes.h, updater/update_routes.h, ...); the
// bridge (src/bridge) runs the connections, checks the head, reads the body
// as the row says and calls the handler. Adding an endpoint is a row and a
// handler.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/codes.h"
#include "lib/result.h"

namespace tevara {

// A request's body, read straight into the storage the endpoint reads: a
// block of the declared length, or the text of a chunked body.
class RequestBody {
 public:
  RequestBody() = default;
  // `size` bytes, not yet written.
  explicit RequestBody(std::size_t size)
      : block_(size == 0 ? nullptr : std::make_unique_for_overwrite<std::uint8_t[]>(size)),
        size_(size) {}
  explicit RequestBody(std::string text) : text_(std::move(text)), size_(text_.size()) {}

  std::uint8_t* data() {
    return block_ ? block_.get() : reinterpret_cast<std::uint8_t*>(text_.data());
  }
  std::size_t size() const { return size_; }
  std::span<const std::uint8_t> bytes() const {
    return {block_ ? block_.get() : reinterpret_cast<const std::uint8_t*>(text_.data()), size_};
  }

 private:
  std::unique_ptr<std::uint8_t[]> block_;
  std::string text_;
  std::size_t size_ = 0;
};

struct BridgeRequest {
  std::string method;                          // ASCII upper case
  std::string path;                            // the target before the first "?", not decoded
  std::map<std::string, std::string> query;    // decoded; a later name wins
  std::map<std::string, std::string> headers;  // names in ASCII lower case; a later one wins
  RequestBody body;
  // What the route's reader made of a streamed body as it arrived (`body`
  // is empty then); nothing when the reader refused what arrived.
  std::optional<std::vector<std::uint8_t>> streamed;

  // The query's value of a name, if present.
  std::optional<std::string> query_value(std::string_view name) const;
};

struct BridgeResponse {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;
};

// One "Content-Type: application/json; charset=utf-8" header and the body.
BridgeResponse json_response(std::uint16_t status, std::string body);
// {"ok":true}, 200.
BridgeResponse json_ok();
// {"error":true,"code":"<word>"} with the code's status.
BridgeResponse json_error(Code code);

// An endpoint's answer, or the wait that makes it: when `later` is set it
// blocks (for a job's outcome, up to a minute), so it runs off the bridge
// thread and its answer is the one sent. later(true) answers at once, with
// the time up: for when no thread can wait.
struct Routed {
  Routed(BridgeResponse now) : response(std::move(now)) {}  // NOLINT: an answer is routed as is
  explicit Routed(std::function<BridgeResponse(bool at_once)> wait) : later(std::move(wait)) {}
  BridgeResponse response;
  std::function<BridgeResponse(bool at_once)> later;
};

// A body taken as it arrives, piece by piece, so that it is never held whole.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // The next bytes, split anywhere.
  virtual void add(std::span<const std::uint8_t> bytes) = 0;
  // Once the whole body was added: what the handler gets as the request's
  // `streamed`, or a failure (the handler then finds no `streamed`).
  virtual Result<std::vector<std::uint8_t>> finish() = 0;
};

struct Route {
  std::string_view method;  // "GET" or "POST"
  std::string_view path;    // the whole path, or with `prefix` its start ("/jobs/")
  bool prefix = false;
  // For a body of a declared length: the reader that takes it as it
  // arrives, or null to read it whole (a chunked body is always read whole).
  // The request has its method, path, query and headers, not yet its body.
  std::function<std::unique_ptr<BodyReader>(const BridgeRequest& head, std::uint64_t length)>
      reader;
  // Runs on the bridge thread, one request at a time.
  std::function<Routed(BridgeRequest& request)> handler;
};
using Routes = std::vector<Route>;

// The row for a method and path: the first whose path matches (exactly, or
// as its prefix) with that method.
const Route* find_route(const Routes& routes, std::string_view method, std::string_view path);

// The answer: the row's handler, or 404 not_found for a GET or POST that no
// row takes, 405 method_not_allowed for any other method.
Routed dispatch(const Routes& routes, BridgeRequest& request);

}  // namespace tevara
