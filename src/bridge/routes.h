// The bridge's side of the routes (lib/route.h): its own row, GET /status,
// and the preflight's answer. A row's answer gets the cross-origin block as
// it is written (serialize_response()).
#pragma once

#include <string>

#include "lib/route.h"

namespace tevara::bridge {

// GET /status: {"ok":true,"app":"tevara-desktop","version":...,"platform":...}.
Route status_route();

// The preflight's answer: 204, no body, the cross-origin block.
BridgeResponse preflight(const std::string& origin);

}  // namespace tevara::bridge
