// The routing table: an admitted request to its endpoint.
#pragma once

#include <string>

#include "bridge/printer.h"
#include "bridge/request.h"
#include "bridge/response.h"
#include "bridge/updates.h"

namespace tevara::bridge {

// The endpoint's answer to a request, by method then path.
BridgeResponse route(const BridgeRequest& request, Printer& printer, Updates& updates);

// The routed answer with the cross-origin block. Runs on the bridge thread.
BridgeResponse respond(const BridgeRequest& request, const std::string& origin, Printer& printer,
                       Updates& updates);

// The preflight's answer: 204, no body, the cross-origin block.
BridgeResponse preflight(const std::string& origin);

}  // namespace tevara::bridge
