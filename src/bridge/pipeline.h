// The bridge's request pipeline, independent of the transport: the checks
// made on a request's head before its body is read, and the response to a
// complete request on the bridge thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/bridge_host.h"
#include "lib/access_state.h"

namespace tevara::bridge {

inline constexpr std::size_t kMaxBodyBytes = 8388608;  // 8 MiB

// A request as received: the method token and target as sent, the header
// fields in arrival order with their values byte for byte, the body as is.
struct RawRequest {
  std::string method;
  std::string target;                                        // path and query, not decoded
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;
};

// What an endpoint sees.
struct BridgeRequest {
  std::string method;                          // ASCII upper case
  std::string path;                            // the target before the first "?", not decoded
  std::map<std::string, std::string> query;    // decoded; a later name wins
  std::map<std::string, std::string> headers;  // names in ASCII lower case; a later one wins
  std::string body;
};

struct BridgeResponse {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in order
  std::string body;
};

// "+" is a space, "%XY" with two hex digits is that byte, any other "%" stays;
// the bytes are then read as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string percent_decode(std::string_view text);

// Splits at "&", skips empty pieces, splits each at its first "=" and decodes
// both halves; a later pair of the same name replaces an earlier one.
std::map<std::string, std::string> parse_query(std::string_view query);

// One "Content-Type: application/json; charset=utf-8" header and the body.
BridgeResponse json_response(std::uint16_t status, std::string body);
// {"error":true,"code":"<code>"}, the code inserted verbatim.
BridgeResponse json_error(std::uint16_t status, std::string_view code);

// Equal length and equal bytes, without an early exit on the first difference.
bool constant_time_equal(std::string_view a, std::string_view b);

// The verdict on a request's head (its body is not needed and not looked at):
// the origin check, then, for any method but OPTIONS, the token check. A
// refused request is answered with `refusal` and its connection closed.
struct Admission {
  std::optional<BridgeResponse> refusal;
  std::string origin;  // the allowed Origin value, for the cross-origin headers
};
Admission admit(const RawRequest& head, const AccessState& access);

// The response to an admitted, complete request: the preflight answer or the
// routed endpoint, with the cross-origin headers. Runs on the bridge thread.
BridgeResponse respond(RawRequest request, const std::string& origin, BridgeHost& host);

// admit, then respond: the whole pipeline for one complete request.
BridgeResponse handle_request(RawRequest request, const AccessState& access, BridgeHost& host);

// The endpoint for one routed request; exposed for the routing table.
BridgeResponse route(const BridgeRequest& request, BridgeHost& host);

}  // namespace tevara::bridge
