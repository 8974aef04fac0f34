#include "lib/navigation.h"

namespace tevara {

NavigationTarget navigation_target(const url::Url& address) {
  NavigationTarget target;
  target.scheme = address.scheme();
  if (address.has_host()) target.host = address.hostname();
  target.origin = address.origin();
  target.href = address.href();
  return target;
}

NavigationDecision decide_navigation(const NavigationTarget& target,
                                     const std::optional<std::string>& allowed_origin,
                                     std::string_view asset_scheme, std::string_view asset_host) {
  // A custom asset scheme is the shell's alone. Where the assets are served
  // on http (WebView2), the scheme says nothing: the host rule below decides.
  const bool web_scheme = target.scheme == "http" || target.scheme == "https";
  if (target.scheme == asset_scheme && !web_scheme) return NavigationDecision::kAllow;
  if (target.scheme == "about") {
    return target.href == "about:blank" ? NavigationDecision::kAllow : NavigationDecision::kRefuse;
  }
  if (target.scheme != "http" && target.scheme != "https") return NavigationDecision::kRefuse;
  if (target.host && *target.host == asset_host) return NavigationDecision::kAllow;
  if (allowed_origin && target.origin != "null" && *allowed_origin == target.origin) {
    return NavigationDecision::kAllow;
  }
  return NavigationDecision::kOpenExternally;
}

NavigationDecision decide_navigation(std::string_view address,
                                     const std::optional<std::string>& allowed_origin,
                                     std::string_view asset_scheme, std::string_view asset_host) {
  std::optional<url::Url> parsed = url::parse(address);
  if (!parsed) return NavigationDecision::kRefuse;
  return decide_navigation(navigation_target(*parsed), allowed_origin, asset_scheme, asset_host);
}

}  // namespace tevara
