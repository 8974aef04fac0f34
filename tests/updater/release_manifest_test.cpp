#include "updater/release_manifest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tevara::updater {
namespace {

const std::string kEntry = R"({"url":"https://updates.example/a.exe","signature":"c2ln"})";

TEST(ReleaseManifest, ReadsValidManifests) {
  const Result<ReleaseManifest> m = read_release_manifest(
      R"({"version":"v0.4.0","notes":"n","pub_date":"2026-12-01T10:00:00Z","platforms":{"windows-x86_64-nsis":)" +
      kEntry +
      R"(,"linux-x86_64":{"url":"https://updates.example/l","signature":"x"}},"extra":[1,{"a":null}]})");
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_EQ(m->version.to_string(), "0.4.0");
  EXPECT_EQ(m->notes, "n");
  EXPECT_EQ(m->pub_date, "2026-12-01T10:00:00Z");
  ASSERT_TRUE(m->platforms);
  EXPECT_EQ(m->platforms->size(), 2u);
  EXPECT_EQ(select_platform_entry(*m), (PlatformEntry{"https://updates.example/a.exe", "c2ln"}));

  // "name" stands for "version"; without "platforms" the top-level pair is used.
  const Result<ReleaseManifest> flat = read_release_manifest(
      R"({"name":"1.0.0-rc.1","url":"https://updates.example/f.exe","signature":"Zg=="})");
  ASSERT_TRUE(flat.ok()) << flat.error().text();
  EXPECT_EQ(flat->version.to_string(), "1.0.0-rc.1");
  EXPECT_FALSE(flat->notes);
  EXPECT_EQ(select_platform_entry(*flat), (PlatformEntry{"https://updates.example/f.exe", "Zg=="}));
}

TEST(ReleaseManifest, PlatformKeysInOrder) {
  struct Case {
    std::string platforms;
    std::optional<std::string> url;
  } cases[] = {
      {R"({"windows-x86_64":{"url":"https://h/2","signature":"s"},"windows-x86_64-nsis":{"url":"https://h/1","signature":"s"}})",
       "https://h/1"},
      {R"({"windows-x86_64":{"url":"https://h/2","signature":"s"}})", "https://h/2"},
      {R"({"windows-x86_64-msi":{"url":"https://h/3","signature":"s"}})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const Case& c : cases) {
    // A top-level pair plays no part when "platforms" is present.
    const Result<ReleaseManifest> m = read_release_manifest(
        R"({"version":"0.4.0","url":"https://h/top","signature":"t","platforms":)" + c.platforms +
        "}");
    ASSERT_TRUE(m.ok()) << c.platforms;
    const std::optional<PlatformEntry> entry = select_platform_entry(*m);
    ASSERT_EQ(entry.has_value(), c.url.has_value()) << c.platforms;
    if (entry) {
      EXPECT_EQ(entry->url, *c.url);
    }
  }
}

TEST(ReleaseManifest, RefusesInvalidManifests) {
  const std::string p = R"("platforms":{"windows-x86_64-nsis":)" + kEntry + "}";
  const std::string invalid[] = {
      "",
      "[]",
      "\"0.4.0\"",
      "{" + p + "}",                          // no version
      R"({"version":"0.4","platforms":{}})",  // not a semantic version
      R"({"version":"V0.4.0","platforms":{}})",
      R"({"version":400,"platforms":{}})",
      R"({"version":null,"platforms":{}})",
      R"({"version":"0.4.0","name":"0.4.0","platforms":{}})",  // the same member twice
      R"({"version":"0.4.0","version":"0.4.0","platforms":{}})",
      R"({"version":"0.4.0","platforms":{},"platforms":{}})",
      R"({"version":"0.4.0","platforms":{"a":{"url":"https://h","signature":"s","url":"https://h"}}})",
      R"({"version":"0.4.0","platforms":{},"extra":{"x":1,"x":1}})",  // twice, anywhere
      R"({"version":"0.4.0","platforms":{"windows-x86_64":{"url":"https://h"}}})",
      R"({"version":"0.4.0","platforms":{"windows-x86_64":{"signature":"s"}}})",
      R"({"version":"0.4.0","platforms":{"other":{"url":"not a url","signature":"s"}}})",
      R"({"version":"0.4.0","platforms":{"other":{"url":"https://h","signature":5}}})",
      R"({"version":"0.4.0","platforms":{"other":"https://h"}})",
      R"({"version":"0.4.0","platforms":[]})",
      R"({"version":"0.4.0","url":"https://h/a"})",  // no platforms, no signature
      R"({"version":"0.4.0","signature":"s"})",
      R"({"version":"0.4.0","url":"nope","signature":"s"})",
      R"({"version":"0.4.0","url":"https://h","signature":["s"]})",
      R"({"version":"0.4.0","notes":7,"url":"https://h","signature":"s"})",
      R"({"version":"0.4.0","pub_date":"2026-12-01","url":"https://h","signature":"s"})",
      R"({"version":"0.4.0","platforms":null,"url":"https://h"})",  // null is absent, not a pass
      R"({"version":"0.4.0","platforms":{"windows-x86_64":{"url":"https://h","signature":null}}})",
      R"({"version":"0.4.0","platforms":{},"url":5})",
      "{\"version\":\"0.4.0\",\"platforms\":{}} {}",
      "{\"version\":\"0.4.0\",\"platforms\":{}",
      "\xEF\xBB\xBF{\"version\":\"0.4.0\",\"platforms\":{}}",
      "{\"version\":\"0.4.0\",\"platforms\":{}}" + std::string(1, '\0') + " x",
      "{\"version\":\"0.4.0\",\"notes\":\"\xC3\x28\",\"platforms\":{}}",
  };
  for (const std::string& text : invalid) {
    const Result<ReleaseManifest> m = read_release_manifest(text);
    EXPECT_FALSE(m.ok()) << text;
    if (!m.ok()) {
      EXPECT_EQ(m.error().text(), "invalid_manifest");
    }
  }
}

// An update server that writes null for an optional member it has no value
// for still offers its update: null counts as absent.
TEST(ReleaseManifest, NullOptionalMembersCountAsAbsent) {
  const std::string p = R"("platforms":{"windows-x86_64-nsis":)" + kEntry + "}";
  struct Case {
    std::string text;
    std::string url;
  } cases[] = {
      {R"({"version":"0.4.0","notes":null,"pub_date":null,)" + p + "}",
       "https://updates.example/a.exe"},
      {R"({"version":"0.4.0","notes":null,)" + p + "}", "https://updates.example/a.exe"},
      {R"({"version":"0.4.0","pub_date":null,)" + p + "}", "https://updates.example/a.exe"},
      {R"({"version":"0.4.0","url":null,"signature":null,)" + p + "}",
       "https://updates.example/a.exe"},
      {R"({"version":"0.4.0","platforms":null,"url":"https://h/top","signature":"t"})",
       "https://h/top"},
  };
  for (const Case& c : cases) {
    const Result<ReleaseManifest> m = read_release_manifest(c.text);
    ASSERT_TRUE(m.ok()) << c.text;
    EXPECT_EQ(m->notes, std::nullopt) << c.text;
    EXPECT_EQ(m->pub_date, std::nullopt) << c.text;
    const std::optional<PlatformEntry> entry = select_platform_entry(*m);
    ASSERT_TRUE(entry) << c.text;
    EXPECT_EQ(entry->url, c.url) << c.text;
  }
}

TEST(ReleaseManifest, PublicationDates) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"2026-12-01T10:00:00Z", true},
      {"2026-12-01t10:00:00z", true},
      {"2026-12-01T10:00:00.123456+03:00", true},
      {"2024-02-29T23:59:60-00:30", true},
      {"2026-12-01 10:00:00Z", false},
      {"2026-12-01T10:00:00", false},
      {"2026-12-01", false},
      {"2023-02-29T10:00:00Z", false},
      {"2026-13-01T10:00:00Z", false},
      {"2026-04-31T10:00:00Z", false},
      {"2026-12-01T24:00:00Z", false},
      {"2026-12-01T10:60:00Z", false},
      {"2026-12-01T10:00:00.Z", false},
      {"2026-12-01T10:00:00+0300", false},
      {"2026-12-01T10:00:00+24:00", false},
      {"2026-12-01T10:00:00Z ", false},
      {"26-12-01T10:00:00Z", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_rfc3339_date_time(c.text), c.valid) << c.text;
    const Result<ReleaseManifest> m = read_release_manifest(
        std::string(R"({"version":"0.4.0","platforms":{},"pub_date":")") + c.text + "\"}");
    EXPECT_EQ(m.ok(), c.valid) << c.text;
  }
}

}  // namespace
}  // namespace tevara::updater
