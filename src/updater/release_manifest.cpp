#include "updater/release_manifest.h"

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/strict_json.h"
#include "lib/url/url.h"

namespace tevara::updater {
namespace {

using json = nlohmann::json;

Error invalid() {
  return fail(Code::invalid_manifest);
}

// A member that is missing or null: an update server may write null for an
// optional member it has no value for.
bool absent(const json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() || it->is_null();
}

// A member's string value; absent (or null) gives nullopt, another type an error.
Result<std::optional<std::string>> optional_string(const json& object, const char* name) {
  // Returning here first means the find below cannot yield end(), so its result may be
  // dereferenced.
  if (absent(object, name)) return std::optional<std::string>{};
  const auto it = object.find(name);
  if (!it->is_string()) return invalid();
  return std::optional<std::string>{it->get<std::string>()};
}

Result<std::string> required_string(const json& object, const char* name) {
  auto value = optional_string(object, name);
  if (!value) return value.error();
  if (!value->has_value()) return invalid();
  return std::move(**value);
}

Result<std::string> parse_download_url(const std::string& text) {
  std::optional<url::Url> parsed = url::parse(text);
  if (!parsed) return invalid();
  // The serialised form is kept, not the served text, so the later request uses what the parser
  // understood.
  return parsed->href();
}

Result<PlatformEntry> read_entry(const json& entry) {
  if (!entry.is_object()) return invalid();
  Result<std::string> url = required_string(entry, "url");
  if (!url) return url.error();
  Result<std::string> signature = required_string(entry, "signature");
  if (!signature) return signature.error();
  Result<std::string> href = parse_download_url(*url);
  if (!href) return href.error();
  return PlatformEntry{std::move(*href), std::move(*signature)};
}

// Reads exactly n digits from pos; the bounds test lets it be called on text of any length. The
// value counts only when true is returned, since a bad second character leaves a partial number
// behind. In "2026-12-01", pos 5 and n 2 give 12.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& value) {
  if (pos + n > s.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

bool is_rfc3339_date_time(std::string_view s) {
  // full-date: YYYY-MM-DD
  int year, month, day, hour, minute, second;
  // The size test must stand before s[4] and s[7] are read; digits checks its own bounds.
  if (!digits(s, 0, 4, year) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is known to be 1 to 12 here, so the index stays inside the table. 2024 and 2000 are
  // leap years and get 28 + 1 days in February; 1900 is not and gets 28.
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  // "T" (or "t"), then partial-time: HH:MM:SS[.frac]
  if (s.size() < 19 || (s[10] != 'T' && s[10] != 't')) return false;
  if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second)) {
    return false;
  }
  if (hour > 23 || minute > 59 || second > 60) return false;  // 60: a leap second
  std::size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    const std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    // A dot needs at least one digit after it, so "10:00:00.Z" is refused.
    if (pos == start) return false;
  }
  // time-offset: "Z" / ("+" / "-") HH:MM
  if (pos >= s.size()) return false;
  if (s[pos] == 'Z' || s[pos] == 'z') return pos + 1 == s.size();
  if (s[pos] != '+' && s[pos] != '-') return false;
  int off_hour, off_minute;
  // A numeric offset is exactly six characters, as in "+02:00", so the size test both bounds the
  // reads and refuses trailing text.
  if (s.size() != pos + 6 || !digits(s, pos + 1, 2, off_hour) || s[pos + 3] != ':' ||
      !digits(s, pos + 4, 2, off_minute)) {
    return false;
  }
  return off_hour <= 23 && off_minute <= 59;
}

Result<ReleaseManifest> read_release_manifest(std::string_view body) {
  const std::optional<json> parsed = parse_strict_json(body);
  if (!parsed || !parsed->is_object()) return invalid();
  const json& doc = *parsed;

  ReleaseManifest manifest;
  // "name" is accepted in place of "version"; both at once is the same member twice.
  const bool has_version = doc.contains("version");
  const bool has_name = doc.contains("name");
  if (has_version == has_name) return invalid();
  Result<std::string> version_text = required_string(doc, has_version ? "version" : "name");
  if (!version_text) return version_text.error();
  std::optional<Version> version = parse_release_version(*version_text);
  if (!version) return invalid();
  manifest.version = std::move(*version);

  auto notes = optional_string(doc, "notes");
  if (!notes) return notes.error();
  manifest.notes = std::move(*notes);

  auto pub_date = optional_string(doc, "pub_date");
  if (!pub_date) return pub_date.error();
  if (*pub_date && !is_rfc3339_date_time(**pub_date)) return invalid();
  manifest.pub_date = std::move(*pub_date);

  if (!absent(doc, "platforms")) {
    const auto platforms = doc.find("platforms");
    if (!platforms->is_object()) return invalid();
    std::map<std::string, PlatformEntry> entries;
    for (const auto& [key, value] : platforms->items()) {
      Result<PlatformEntry> entry = read_entry(value);
      if (!entry) return entry.error();
      entries.emplace(key, std::move(*entry));
    }
    manifest.platforms = std::move(entries);
    // Top-level "url" and "signature" play no part, but a wrong type is still wrong.
    auto url = optional_string(doc, "url");
    if (!url) return url.error();
    auto signature = optional_string(doc, "signature");
    if (!signature) return signature.error();
  } else {
    // The top-level pair is read as one platform entry.
    Result<PlatformEntry> entry = read_entry(doc);
    if (!entry) return entry.error();
    manifest.url = std::move(entry->url);
    manifest.signature = std::move(entry->signature);
  }
  return manifest;
}

std::optional<PlatformEntry> select_platform_entry(const ReleaseManifest& manifest,
                                                   const std::vector<std::string>& keys,
                                                   bool top_level_pair) {
  if (manifest.platforms) {
    for (const std::string& key : keys) {
      // The order of the keys decides: when both Windows keys have an entry, "windows-x86_64-nsis"
      // wins.
      const auto it = manifest.platforms->find(key);
      if (it != manifest.platforms->end()) return it->second;
    }
    // There is no fallback to the top-level pair once platforms is set.
    return std::nullopt;
  }
  if (top_level_pair && manifest.url && manifest.signature)
    return PlatformEntry{*manifest.url, *manifest.signature};
  return std::nullopt;
}

}  // namespace tevara::updater
