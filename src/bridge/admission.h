// The verdict on a request's head; its body is not needed and not looked at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/request_head.h"
#include "bridge/response.h"
#include "lib/access_state.h"

namespace tevara::bridge {

// Whether `host` (a Host field) names this bridge: "127.0.0.1:<port>" or
// "localhost:<port>" (the name in any letter case).
bool is_own_host(std::string_view host, std::uint16_t port);

// In this order: the Host check and the origin check (a refusal without
// cross-origin headers), then, for any method but OPTIONS, the token check
// (a refusal with them). A refused request is answered with `refusal` and
// its connection closed, its body unread.
struct Admission {
  std::optional<BridgeResponse> refusal;
  std::string origin;  // the allowed Origin value, for the cross-origin headers
  // With a refusal: the check that refused ("host", "origin" or "token") and
  // why, in words for the log (never the token sent or the right one).
  std::string_view refused_by;
  std::string why;
};
Admission admit(const RequestHead& head, const AccessState& access, std::uint16_t port);

// The log's line for a refused request: "403 forbidden GET /printers: <why>"
// (the target without its query).
std::string refusal_line(const RequestHead& head, const Admission& admission);

}  // namespace tevara::bridge
