// The bridge's side of the routes (lib/route.h): its own row, GET /status,
// and the answer of a table's row with the cross-origin block.
#pragma once

#include <string>

#include "lib/route.h"

namespace tevara::bridge {

// GET /status: {"ok":true,"app":"tevara-desktop","version":...,"platform":...}.
Route status_route();

// The routed answer (lib/route.h's dispatch) with the cross-origin block,
// in `later`'s answer too. Runs on the bridge thread.
Routed respond(BridgeRequest& request, const std::string& origin, const Routes& routes);

// The preflight's answer: 204, no body, the cross-origin block.
BridgeResponse preflight(const std::string& origin);

}  // namespace tevara::bridge
