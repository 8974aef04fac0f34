// Who made a command call: the origin of the calling document, from what the
// web engine put in that very request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tevara {

// The engine sets "Origin" on calls from other origins (and leaves it out on
// a same-origin call), and sets "Referer" to the calling document's address;
// a page can suppress the Referer but cannot point it at another origin. So:
// the Origin header when present, else the scheme, "://", host and port of
// the Referer, else empty (no proven caller). An Origin of "null" is kept as
// it is: an opaque caller is nobody's page.
std::string page_caller(std::optional<std::string_view> origin_header,
                        std::optional<std::string_view> referer_header);

}  // namespace tevara
