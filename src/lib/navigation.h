// The navigation policy of the main window: the start page, about:blank and
// the chosen server load; other web addresses go to the default browser;
// everything else is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/url/url.h"

namespace tevara {

enum class NavigationDecision {
  kAllow,          // the window loads the address
  kRefuse,         // cancelled, nothing opens
  kOpenExternally  // cancelled, and the address goes to the external opener
};

// What the policy looks at of a parsed address.
struct NavigationTarget {
  std::string scheme;                // "https"
  std::optional<std::string> host;   // the serialised host, when the address has one
  std::string origin;                // the origin serialisation ("null" when opaque)
  std::string href;                  // the whole address
};

NavigationTarget navigation_target(const url::Url& address);

// `asset_scheme` and `asset_host` name the shell's local asset origin;
// `allowed_origin` is the chosen server's origin, if any.
NavigationDecision decide_navigation(const NavigationTarget& target,
                                     const std::optional<std::string>& allowed_origin,
                                     std::string_view asset_scheme, std::string_view asset_host);

// The same for an address text: one that does not parse is refused.
NavigationDecision decide_navigation(std::string_view address,
                                     const std::optional<std::string>& allowed_origin,
                                     std::string_view asset_scheme, std::string_view asset_host);

}  // namespace tevara
