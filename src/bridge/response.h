// A response of the bridge and its bytes on the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/route.h"

namespace tevara::bridge {

// Appends the cross-origin block, after the headers the response has.
void add_cross_origin_headers(BridgeResponse& response, const std::string& origin);

// The bytes of a response: status line, the response's headers in their
// order, then the cross-origin block of `origin` when there is one (as
// add_cross_origin_headers() would add it; its bytes are made once for an
// origin and kept), Content-Length (not for 204) and, when closing,
// "Connection: close"; no body for a HEAD request.
std::string serialize_response(const BridgeResponse& response, bool head_only, bool close,
                               std::optional<std::string_view> origin = std::nullopt);

// An answer of the framing itself (400, 413, 414, 431, 505): no body, no
// headers of the bridge's own, connection closed.
std::string framing_answer(std::uint16_t status);

}  // namespace tevara::bridge
