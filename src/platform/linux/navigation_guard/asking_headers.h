// The headers of a request that tell who asked for it (lib/page_rules.h,
// RequestEvidence), read the same way in the engine's page processes (the
// navigation guard) and in the shell's. Include it after the engine's own
// header (webkit2/webkit2.h or webkit2/webkit-web-extension.h).
#pragma once

#include <optional>
#include <string>

namespace tevara::platform::navigation_guard {

struct AskingHeaders {
  std::optional<std::string> referrer;    // "Referer"
  std::optional<std::string> fetch_site;  // "Sec-Fetch-Site"
};

inline AskingHeaders asking_headers(WebKitURIRequest* request) {
  AskingHeaders out;
  SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
  if (!headers) return out;
  if (const char* referrer = soup_message_headers_get_one(headers, "Referer")) {
    out.referrer = referrer;
  }
  if (const char* site = soup_message_headers_get_one(headers, "Sec-Fetch-Site")) {
    out.fetch_site = site;
  }
  return out;
}

}  // namespace tevara::platform::navigation_guard
