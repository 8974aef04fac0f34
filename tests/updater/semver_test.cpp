#include "updater/semver.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace tevara::updater {
namespace {

using test::TempDir;

int sign(std::strong_ordering o) {
  return o < 0 ? -1 : o > 0 ? 1 : 0;
}

// Versions valid and invalid; the npm semver package says which is which and
// how the valid ones are ordered.
const std::vector<std::string> kTable = {
    "0.0.0",
    "0.3.3",
    "0.3.4",
    "0.4.0",
    "1.0.0",
    "1.0.0-alpha",
    "1.0.0-alpha.1",
    "1.0.0-alpha.beta",
    "1.0.0-beta",
    "1.0.0-beta.2",
    "1.0.0-beta.11",
    "1.0.0-rc.1",
    "1.0.0-rc.1+build.1",
    "1.0.0+build.1",
    "1.0.0+build.2",
    "1.0.0+build.10",
    "1.0.0+build.a",
    "1.0.0+001",
    "1.0.0+1",
    "1.0.0+0.a",
    "1.0.0+0.a.1",
    "1.0.0-0",
    "1.0.0-0.0",
    "1.0.0-a-b",
    "1.0.0--",
    "1.0.0-x.7.z.92",
    "1.0.0-1a",
    "1.0.0-A",
    "1.0.0-a",
    "1.0.0-Z9",
    "10.2.3",
    "2.10.0",
    "2.9.99",
    "0.3.3-beta.1",
    "0.3.3+sha.5114f85",
    "9007199254740991.0.0",
    "1.2.3-999999999999",
    "1.2.3-1000000000000",
    // invalid
    "",
    "1",
    "1.2",
    "1.2.3.4",
    "01.2.3",
    "1.02.3",
    "1.2.03",
    "1.2.3-01",
    "1.2.3-",
    "1.2.3+",
    "1.2.3-a..b",
    "1.2.3+a..b",
    "1.2.3-a_b",
    "1.2.3+a b",
    " 1.2.3",
    "1.2.3 ",
    "v1.2.3",
    "=1.2.3",
    "1.2.3-é",
    "a.b.c",
    "-1.2.3",
    "1.-2.3",
    "1.2.3-+",
    "1.2.3++b",
    "1..3",
    "1.2.3-beta+x+y",
};

TEST(Semver, AgreesWithTheNpmSemverPackage) {
  TempDir dir;
  test::write_text(dir / "table.json", nlohmann::json(kTable).dump());
  const std::string out = test::run(test::sh_quote(TEVARA_NODE) + " " +
                                    test::sh_quote(TEVARA_SOURCE_DIR "/semver_oracle.js") + " " +
                                    test::sh_quote(TEVARA_JS_MODULES) + " " +
                                    test::sh_quote((dir / "table.json").string()));
  const nlohmann::json oracle = nlohmann::json::parse(out, nullptr, false);
  ASSERT_TRUE(oracle.is_object()) << out;
  ASSERT_EQ(oracle["valid"].size(), kTable.size());

  std::vector<Version> versions;
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    const std::optional<Version> v = parse_version(kTable[i]);
    EXPECT_EQ(v.has_value(), oracle["valid"][i].get<bool>()) << '"' << kTable[i] << '"';
    if (v && oracle["valid"][i].get<bool>()) {
      EXPECT_EQ(v->to_string(), kTable[i]);
      versions.push_back(*v);
      texts.push_back(kTable[i]);
    }
  }
  ASSERT_EQ(oracle["compare"].size(), versions.size());
  ASSERT_GT(versions.size(), 30u);
  for (std::size_t a = 0; a < versions.size(); ++a) {
    for (std::size_t b = 0; b < versions.size(); ++b) {
      EXPECT_EQ(sign(compare_precedence(versions[a], versions[b])),
                oracle["compare"][a][b].get<int>())
          << texts[a] << " vs " << texts[b];
      EXPECT_EQ(sign(compare(versions[a], versions[b])), oracle["compareBuild"][a][b].get<int>())
          << texts[a] << " vs " << texts[b];
    }
  }
}

TEST(Semver, ReleaseVersionsDropLeadingVs) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: invalid
  } cases[] = {
      {"v0.4.0", "0.4.0"},  {"vv0.4.0", "0.4.0"},
      {"0.4.0", "0.4.0"},   {"v1.0.0-rc.1+b", "1.0.0-rc.1+b"},
      {"V0.4.0", nullptr},  {"v", nullptr},
      {"=0.4.0", nullptr},  {" v0.4.0", nullptr},
      {"v 0.4.0", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<Version> v = parse_release_version(c.text);
    ASSERT_EQ(v.has_value(), c.canonical != nullptr) << c.text;
    if (v) {
      EXPECT_EQ(v->to_string(), c.canonical);
    }
  }
}

TEST(Semver, NumbersBeyondSixtyFourBitsAreRefused) {
  EXPECT_TRUE(parse_version("18446744073709551615.0.0"));
  EXPECT_FALSE(parse_version("18446744073709551616.0.0"));
  // Pre-release numbers are compared by value however long they are.
  EXPECT_LT(*parse_version("1.0.0-99999999999999999999"),
            *parse_version("1.0.0-100000000000000000000"));
}

TEST(Semver, UpdateOrder) {
  const Version current = *parse_version("0.3.3");
  EXPECT_GT(*parse_release_version("v0.4.0"), current);
  EXPECT_EQ(*parse_release_version("v0.3.3"), current);
  EXPECT_LT(*parse_version("0.3.3-beta.1"), current);
  EXPECT_GT(*parse_version("0.3.3+build.1"), current);  // build metadata breaks the tie
}

}  // namespace
}  // namespace tevara::updater
