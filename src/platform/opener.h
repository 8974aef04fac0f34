// Hands a web address to the user's default handler for its scheme, without
// waiting for it. Linux: xdg-open (looked up on PATH). Windows: rundll32 with
// "url.dll,FileProtocolHandler" and the address.
#pragma once

#include <string_view>

#include "lib/result.h"

namespace tevara::platform {

// Starts the opener; the result says only whether the process could start.
Status open_externally(std::string_view address);

}  // namespace tevara::platform
