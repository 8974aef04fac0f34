// Server address normalisation: an accepted address is already normal, is
// https or loopback http, and starts with its own origin.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "lib/server_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const tevara::Result<std::string> normal = tevara::normalize_server_url(input);
  if (!normal) {
    const std::string& code = normal.error().text();
    check(code == "empty" || code == "invalid" || code == "not_secure", "unknown failure code");
    return 0;
  }
  const std::string& address = *normal;
  check(!address.empty() && address.back() != '/', "trailing slash");
  check(address.find_first_of("?#") == std::string::npos, "query or fragment kept");
  const tevara::Result<std::string> twice = tevara::normalize_server_url(address);
  check(twice && *twice == address, "normalisation is not idempotent");
  const std::optional<std::string> origin = tevara::server_origin(address);
  check(origin && address.starts_with(*origin), "address does not start with its origin");
  const std::optional<tevara::url::Url> url = tevara::url::parse(address);
  check(url.has_value(), "normalised address does not parse");
  check(url->scheme() == "https" ||
            (url->scheme() == "http" && tevara::is_loopback_host(url->host_record())),
        "insecure address accepted");
  check(url->username().empty() && url->password().empty(), "credentials accepted");
  return 0;
}
