// Who made a command call: the origin of the calling document, from what the
// web engine reported for that very call. Both hosts name callers with these
// rules; an empty caller is no proven caller, refused like any remote page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/asset_origin.h"

namespace tevara {

// The origin of an address as a caller is named: the serialised origin for
// the special schemes (http, https ...), and the asset origin's serialisation
// for an address on it when it has a scheme of the shell's own (which has no
// tuple origin in the URL standard). Empty for an address without one
// (about:, data:, file:, another custom scheme, not an address).
std::string address_origin(std::string_view address, const AssetOrigin& assets);

// The caller of a call sent as a request. The engine sets "Origin" on calls
// from other origins (and may leave it out on a same-origin call), and sets
// "Referer" to the calling document's address; a page can suppress the
// Referer but cannot point it at another origin. So: the Origin header when
// present, if it is exactly one serialised origin (else, "null" included, no
// caller); without it, the origin of the Referer; else empty.
std::string page_caller(std::optional<std::string_view> origin_header,
                        std::optional<std::string_view> referer_header, const AssetOrigin& assets);

}  // namespace tevara
