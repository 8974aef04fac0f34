// What counts as a server address, how a typed address is normalised, and the
// origin the bridge and the navigation policy allow.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "lib/settings.h"
#include "lib/url/url.h"

namespace tevara {

// "localhost", 127.0.0.0/8 and ::1 only.
bool is_loopback_host(const url::Host& host);

// The normalised address, or the failure codes "empty", "invalid", "not_secure".
Result<std::string> normalize_server_url(std::string_view text);

// The built-in default server, normalised; nullopt when it does not normalise.
std::optional<std::string> default_server_url();

// The saved address exactly as stored, else the default server.
std::optional<std::string> effective_server_url(const AppConfig& config);

// Scheme, "://", host and non-default port; nullopt when the address does not
// parse or its origin is opaque.
std::optional<std::string> server_origin(std::string_view address);

}  // namespace tevara
