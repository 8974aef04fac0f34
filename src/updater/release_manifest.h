// The release manifest that the update endpoint serves and the rules for
// reading it.
//
// {"version":"v0.4.0","notes":"...","pub_date":"2026-12-01T10:00:00Z",
//  "platforms":{"windows-x86_64-nsis":{"url":"https://...","signature":"<base64>"}}}
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "updater/semver.h"

namespace tevara::updater {

struct PlatformEntry {
  std::string url;        // the parsed URL's serialisation
  std::string signature;  // base64 of a minisign signature file, as served
  friend bool operator==(const PlatformEntry&, const PlatformEntry&) = default;
};

struct ReleaseManifest {
  Version version;  // leading "v" characters dropped
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // an RFC 3339 date-time, as served
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<std::string> url;        // used only without "platforms"
  std::optional<std::string> signature;  // used only without "platforms"
};

// The platform keys a Windows build tries, in order.
inline const std::vector<std::string> kWindowsPlatformKeys = {"windows-x86_64-nsis",
                                                              "windows-x86_64"};
// The one key a Linux build asks for: the Debian package made by CPack.
inline const std::vector<std::string> kLinuxPlatformKeys = {"linux-x86_64-deb"};

// Reads a release manifest; fails with "invalid_manifest" for anything that is
// not one JSON object following the member rules (a member that occurs twice
// anywhere, a member of the wrong type, a missing required member, a bad
// version, date or URL). An optional member ("notes", "pub_date", "platforms",
// and the top-level "url" and "signature" beside "platforms") given as null
// counts as absent; a required one given as null is missing.
Result<ReleaseManifest> read_release_manifest(std::string_view body);

// The download URL and signature: the first of `keys` with an entry, or, when
// the manifest has no "platforms" and `top_level_pair` is set, the top-level
// pair (which names the Windows setup program, so a Linux build never uses it).
std::optional<PlatformEntry> select_platform_entry(
    const ReleaseManifest& manifest, const std::vector<std::string>& keys = kWindowsPlatformKeys,
    bool top_level_pair = true);

// RFC 3339 date-time: full-date "T" full-time, with a "Z" or numeric offset.
bool is_rfc3339_date_time(std::string_view text);

}  // namespace tevara::updater
