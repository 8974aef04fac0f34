#include "lib/permissions.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "lib/manifest.h"
#include "lib/url/url.h"

namespace tevara {
namespace {

// The shell's own commands: callable from the start page, by no other page.
constexpr std::array<std::string_view, 6> kShellCommands = {
    "get_start_state", "get_server_url", "set_server_url",
    "clear_server_url", "mark_opened", "print_receipt",
};

// Generic commands of the web-view shell and its plug-ins ("plugin:..."),
// granted to local pages of the window "main". This shell defines none, so
// every such name is refused.
constexpr std::array<std::string_view, 0> kGrantedGenericCommands = {};

constexpr std::string_view kGrantedWindow = "main";

bool contains(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

Error refused(std::string_view command) {
  return fail("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace

bool is_local_page(std::string_view page_url) {
  std::optional<url::Url> page = url::parse(page_url);
  if (!page) return false;
  const AppManifest& app = manifest();
  bool scheme_matches = page->scheme() == app.asset_scheme;
#ifdef _WIN32
  // WebView2 serves the assets on http; the same host over https is ours too.
  scheme_matches = scheme_matches || page->scheme() == "https";
#endif
  if (!scheme_matches) return false;
  // The start page never carries credentials; a URL that does is not ours.
  if (!page->username().empty() || !page->password().empty()) return false;
  const url::Host& host = page->host_record();
  // A special scheme gives a lower-cased domain; the custom scheme of Linux
  // gives an opaque host, compared exactly.
  return (host.kind == url::HostKind::kDomain || host.kind == url::HostKind::kOpaque) &&
         host.domain == app.asset_host;
}

Status is_command_allowed(std::string_view command, std::string_view window_label,
                          std::string_view page_url) {
  if (contains(kShellCommands, command)) {
    if (is_local_page(page_url)) return {};
    return refused(command);
  }
  if (contains(kGrantedGenericCommands, command) && window_label == kGrantedWindow &&
      is_local_page(page_url)) {
    return {};
  }
  return refused(command);
}

}  // namespace tevara
