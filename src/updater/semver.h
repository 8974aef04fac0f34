// Semantic Versioning 2.0.0: parsing, canonical text and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevara::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
  std::vector<std::string> build;        // dot-separated identifiers after "+"

  // major.minor.patch[-pre-release][+build]
  std::string to_string() const;
};

// Strict Semantic Versioning 2.0.0 syntax: no leading "v", no surrounding
// space, numbers without leading zeros, non-empty identifiers of [0-9A-Za-z-].
std::optional<Version> parse_version(std::string_view text);

// The release texts of the update flow: leading "v" characters are dropped,
// the rest must be a semantic version.
std::optional<Version> parse_release_version(std::string_view text);

// Precedence of Semantic Versioning 2.0.0: build metadata plays no part.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

// The version order of the update flow: precedence, then build metadata,
// whose identifiers are compared like pre-release identifiers (numeric ones
// by value, below alphanumeric ones) and where more identifiers win when
// all before them are equal; no build metadata is lowest.
std::strong_ordering compare(const Version& a, const Version& b);

inline bool operator==(const Version& a, const Version& b) {
  return compare(a, b) == 0;
}
inline std::strong_ordering operator<=>(const Version& a, const Version& b) {
  return compare(a, b);
}

}  // namespace tevara::updater
