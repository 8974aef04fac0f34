// The scales as the bridge's rows, over the shop's scale bank (scale.h).
// A page names a scale, never a port, a line setting or a byte to send:
// what reaches the port is the protocol's own read, zero and tare.
//
//   GET  /scales                  {"scales":[{"name":"Till","protocol":"toledo","port":"COM3",
//                                   "state":"ready","reading":"r-77"},...]}
//   GET  /scale?name=N[&stable=1][&wait=S][&since=R]
//                                 {"ok":true,"grams":1234,"weight":"1.234","unit":"kg",
//                                  "stable":true,"reading":"r-77","at":"..."}
//   POST /scale/zero?name=N       {"ok":true}
//   POST /scale/tare?name=N       {"ok":true}
//
// Without `name` the call is for the shop's only scale; with none or
// several set up it is no_such_scale (the reason says which). Failures are
// {"error":true,"code":"...","reason":"..."}: the reason in the link's or
// the scale's own words ("unplugged", "over_capacity"). A query name other
// than these is bad_request. Every weigh, zero and tare runs off the bridge
// thread (the Routed wait); when no thread is free a weigh answers at once
// with what the scale says now, and zero and tare run where they are.
#pragma once

#include <memory>

#include "devices/scale.h"
#include "lib/route.h"

namespace tevara::devices {

// The rows; without a bank, those of a shop without scales.
Routes scale_routes(std::shared_ptr<ScaleBank> scales);

}  // namespace tevara::devices
