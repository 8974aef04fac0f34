#include "lib/navigation.h"

namespace tevara {

NavigationDecision decide_navigation(const url::Url& address,
                                     const std::optional<std::string>& allowed_origin,
                                     const AssetOrigin& assets) {
  // The asset origin exactly: its scheme and host, no port, no user info.
  if (assets.is_origin_of(address)) return NavigationDecision::kAllow;
  // The asset host in any other form, and any other address on a scheme of
  // the shell's own, is nobody's: whatever answers there (a program on a
  // loopback port, since *.localhost is the loopback) is not the shell.
  if (assets.is_host_of(address)) return NavigationDecision::kRefuse;
  const std::string& scheme = address.scheme();
  if (assets.has_own_scheme() && scheme == assets.scheme) return NavigationDecision::kRefuse;
  if (scheme == "about") {
    return address.href() == "about:blank" ? NavigationDecision::kAllow
                                           : NavigationDecision::kRefuse;
  }
  if (scheme != "http" && scheme != "https") return NavigationDecision::kRefuse;
  const std::string origin = address.origin();
  if (allowed_origin && origin != "null" && *allowed_origin == origin) {
    return NavigationDecision::kAllow;
  }
  return NavigationDecision::kOpenExternally;
}

NavigationDecision decide_navigation(std::string_view address,
                                     const std::optional<std::string>& allowed_origin,
                                     const AssetOrigin& assets) {
  std::optional<url::Url> parsed = url::parse(address);
  if (!parsed) return NavigationDecision::kRefuse;
  return decide_navigation(*parsed, allowed_origin, assets);
}

std::optional<std::string> sent_back_address(std::string_view failed,
                                             const std::optional<std::string>& allowed_origin,
                                             std::string_view first_url) {
  if (!allowed_origin) return std::nullopt;
  std::optional<url::Url> parsed = url::parse(failed);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) return std::nullopt;
  if (parsed->origin() != *allowed_origin) return std::nullopt;
  std::optional<url::Url> first = url::parse(first_url);
  if (!first || first->origin() == *allowed_origin) return std::nullopt;
  std::string back(first_url.substr(0, first_url.find_first_of("?#")));
  back += "?sent_back=1";
  return back;
}

}  // namespace tevara
