// The release manifest reader: any body is a manifest or "invalid_manifest";
// an accepted manifest's download URL is a parsed, reparsable URL.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz_check.h"
#include "lib/url/url.h"
#include "updater/release_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tevara::updater;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const tevara::Result<ReleaseManifest> manifest = read_release_manifest(body);
  if (!manifest) {
    check(manifest.error().text() == "invalid_manifest", "unknown failure");
    return 0;
  }
  check(parse_release_version(manifest->version.to_string()).has_value(),
        "the version does not read back");
  if (manifest->pub_date) check(is_rfc3339_date_time(*manifest->pub_date), "bad date accepted");
  if (const auto entry = select_platform_entry(*manifest)) {
    const auto url = tevara::url::parse(entry->url);
    check(url && url->href() == entry->url, "download URL is not a parsed URL");
  }
  return 0;
}
