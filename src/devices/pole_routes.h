// The pole displays' row of the bridge's table:
//
//   POST /pole[?name=NAME]   body: {"lines":["المجموع","12.500 د.أ"]}
//
// shows the lines on the shop's display of that name (without a name, the
// devices file's first display), the first line on the top row; fewer lines
// than the display has rows leave the rest blank ("lines":[] clears it).
// {"ok":true} once the bytes have reached the display's link. Failures:
// 400 bad_request (a body that is not exactly that, more lines than rows, a
// line over 4 KiB), 404 no_such_display, 422 text_not_displayable with the
// first line it cannot show ("line":2; nothing is sent), 502
// display_unavailable with its "reason" (the link's own words, the printer's,
// or what is wrong with the display's entry in the devices file). The send
// runs off the bridge thread, in its display's turn.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devices/pole_displays.h"
#include "lib/result.h"
#include "lib/route.h"

namespace tevara::devices {

// The largest body of a POST /pole: four lines of 4 KiB, written as JSON.
inline constexpr std::size_t kMaxPoleBody = 64 * 1024;

// The lines of a POST /pole body: a JSON object whose only member "lines" is
// an array of at most kMaxPoleRows texts. Failure: bad_request.
Result<std::vector<std::string>> read_pole_lines(std::string_view body);

Routes pole_routes(std::shared_ptr<PoleDisplays> displays);

}  // namespace tevara::devices
