// The shell's local asset origin, <scheme>://<host>, from which the window
// loads the start page and through which local pages call the shell's
// commands. Every "is this ours?" question is answered here: the permission
// rule, the navigation policy, the naming of a call's caller and both web-view
// backends ask the same type.
#pragma once

#include <string>
#include <string_view>

#include "lib/url/url.h"

namespace tevara {

struct AssetOrigin {
  std::string_view scheme;  // "tevara" (a scheme of the shell's own) or "http" (WebView2)
  std::string_view host;    // "tevara.localhost"

  // "tevara://tevara.localhost"
  std::string serialization() const;
  // The serialisation followed by `path` ("/index.html").
  std::string address(std::string_view path) const;

  // The address is on exactly this origin: its scheme, its host as the URL
  // parser writes it (no trailing dot), no port of its own and no user name
  // or password.
  bool is_origin_of(const url::Url& address) const;
  bool is_origin_of(std::string_view address) const;

  // The address names the asset host in any spelling that reaches it, on any
  // scheme and port and with any user info: an address to refuse unless it
  // is the origin itself. The host is judged as the parser gives it (case,
  // percent-encoding and IDNA undone) and as a resolver reads it, without
  // trailing dots: engines send "tevara.localhost." to the loopback too.
  // A custom scheme's opaque host counts when it is the host's text exactly.
  bool is_host_of(const url::Url& address) const;

  // The scheme is a scheme of the shell's own, which no network serves (not
  // http or https).
  bool has_own_scheme() const;
};

}  // namespace tevara
