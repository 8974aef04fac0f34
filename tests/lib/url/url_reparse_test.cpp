// Serialising a parsed URL and parsing the result gives the same URL, for
// many inputs assembled from fragments that exercise every parser state.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "lib/url/url.h"
#include "printable.h"

namespace tevara::url {
namespace {

constexpr std::array<std::string_view, 52> kFragments = {
    "http:",
    "https:",
    "file:",
    "sc:",
    "ws:",
    "//",
    "/",
    "\\",
    "@",
    ":",
    "::",
    "[",
    "]",
    "?",
    "#",
    ".",
    "..",
    "%2e",
    "%2E.",
    "%",
    "%41",
    "%zz",
    "a",
    "B",
    "0",
    "0x",
    "127",
    "1.2",
    "255",
    "4294967296",
    "C|",
    "c:",
    " ",
    "\t",
    "\x01",
    "\x7f",
    "'",
    "\"",
    "<",
    "^",
    "|",
    "{",
    "\xC3\xA9",
    "\xE2\x98\x83",
    "\xC3\x9F",
    "\xFF",
    "xn--",
    "xn--nxa",
    "localhost",
    "[::1]",
    "[::ffff:1.2.3.4]",
    ":8080",
};

TEST(UrlReparse, SerialisationIsStable) {
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;  // fixed seed: the same inputs every run
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  int parsed = 0;
  for (int i = 0; i < 40000; ++i) {
    // Most inputs start with a scheme, the rest test the refusals.
    std::string input(i % 8 ? kFragments[next() % 5] : "");
    const int pieces = 1 + static_cast<int>(next() % 10);
    for (int p = 0; p < pieces; ++p) input += kFragments[next() % kFragments.size()];
    std::optional<Url> url = parse(input);
    if (!url) continue;
    ++parsed;
    const std::string href = url->href();
    std::optional<Url> again = parse(href);
    ASSERT_TRUE(again) << "<" << testing_names::printable(input) << "> gave <" << href
                       << ">, which does not parse";
    ASSERT_EQ(again->href(), href) << "<" << testing_names::printable(input) << ">";
    ASSERT_EQ(again->origin(), url->origin()) << href;
  }
  // The fragments must reach the parsed paths often enough to mean something.
  EXPECT_GT(parsed, 15000);
}

}  // namespace
}  // namespace tevara::url
