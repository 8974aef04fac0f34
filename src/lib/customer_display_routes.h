// The customer's screen as the bridge's rows: the monitors, and the second
// window that shows the customer the sale (customer_display.h has its
// rules). The app implements CustomerDisplay over the web-view shell; the
// calls come from the bridge thread.
//
//   GET  /screens                          {"screens":[{"id":"DUMMY1","primary":false,
//                                            "x":1024,"y":0,"width":800,"height":600},...]}
//   POST /display/open?path=P[&screen=ID]  {"ok":true,"screen":"DUMMY1"}: the window on that
//                                          monitor, full screen, at the shop's origin and P
//   POST /display/state                    body: one JSON value of at most 64 KiB, given to
//                                          the customer window's page; {"ok":true}
//   POST /display/close                    {"ok":true}
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/customer_display.h"
#include "lib/result.h"
#include "lib/route.h"

namespace tevara {

class CustomerDisplay {
 public:
  virtual ~CustomerDisplay() = default;
  virtual Result<std::vector<Screen>> screens() = 0;
  // Opens the window (or moves the open one) on the monitor of
  // choose_customer_screen at customer_address(path). Returns the monitor.
  // Failures: those two rules' codes; display_failed when the window cannot
  // be built.
  virtual Result<Screen> open(std::optional<std::string> screen, std::string path) = 0;
  // `state` is a value of display_state. Failure: display_closed.
  virtual Status show(std::string state) = 0;
  // Failure: display_closed.
  virtual Status close() = 0;
};

Routes customer_display_routes(std::shared_ptr<CustomerDisplay> display);

}  // namespace tevara
