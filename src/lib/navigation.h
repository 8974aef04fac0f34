// The navigation policy of the main window: the start page, about:blank and
// the chosen server load; other web addresses go to the default browser;
// everything else is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/asset_origin.h"
#include "lib/url/url.h"

namespace tevara {

enum class NavigationDecision {
  kAllow,          // the window loads the address
  kRefuse,         // cancelled, nothing opens
  kOpenExternally  // cancelled, and the address goes to the external opener
};

// `assets` is the shell's local asset origin; `allowed_origin` is the chosen
// server's origin, if any.
NavigationDecision decide_navigation(const url::Url& address,
                                     const std::optional<std::string>& allowed_origin,
                                     const AssetOrigin& assets);

// The same for an address text: one that does not parse is refused.
NavigationDecision decide_navigation(std::string_view address,
                                     const std::optional<std::string>& allowed_origin,
                                     const AssetOrigin& assets);

}  // namespace tevara
