// The navigation policy of the main window: the start page (the asset origin
// exactly), about:blank and the chosen server load; the asset host in any
// other form (another scheme or port, user info, a trailing dot: every
// spelling that AssetOrigin::is_host_of names it by) is refused, like every
// address that is not a web address; other web addresses belong to the
// default browser (when one opens is lib/page_rules.h's business).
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

// Where the window goes after a main-frame load of `failed` ended in a
// network error (the server cannot be reached, or went away, and no saved
// copy answered): back to its first document `first_url`, with the query
// "sent_back=1" that tells the start page why, when `failed` is of the
// allowed server origin; none for any other address, whose failure stays the
// engine's and the policy's business.
std::optional<std::string> sent_back_address(std::string_view failed,
                                             const std::optional<std::string>& allowed_origin,
                                             std::string_view first_url);

}  // namespace tevara
