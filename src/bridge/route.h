// The routing table: an admitted request to its endpoint.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "bridge/request.h"
#include "bridge/response.h"
#include "bridge/updates.h"
#include "escpos/escpos.h"
#include "spooler/receipt_service.h"

namespace tevara::bridge {

// What the endpoints work with, for the life of the bridge.
struct Endpoints {
  Endpoints(spooler::ReceiptService& receipts_, Updates& updates_)
      : receipts(receipts_), updates(updates_) {}
  spooler::ReceiptService& receipts;
  Updates& updates;
  class CustomerDisplay* display = nullptr;  // bridge/display.h; none: its paths are not found
};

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

// For a /print whose declared body is exactly its receipt's pixels (sizes
// and options in its query): the encoder that takes the body as it arrives,
// so that the pixels are never held whole. Nothing for any other request,
// whose body is read whole and answered as its endpoint decides.
std::optional<escpos::ReceiptEncoder> receipt_encoder_for(const BridgeRequest& request,
                                                          std::uint64_t body_length);

// The HTTP status of each failure of printing: 400 bad_request, 404
// job_unknown, 409 key_conflict, 504 job_timeout (the job stays queued), 502
// for every other code of the printer or the spooler.
std::uint16_t http_status_of(spooler::Code code);

// The endpoint's answer to a request, by method then path.
Routed route(const BridgeRequest& request, Endpoints& endpoints);

// The routed answer with the cross-origin block (in `later`'s answer too).
// Runs on the bridge thread.
Routed respond(const BridgeRequest& request, const std::string& origin, Endpoints& endpoints);

// The preflight's answer: 204, no body, the cross-origin block.
BridgeResponse preflight(const std::string& origin);

}  // namespace tevara::bridge
