/*
 * Feeds fixed inputs to percent decoding, query parsing, the secret comparison and the JSON error
 * builder, and compares the results with exact values. The tests need no server and share no
 * state, so their order does not matter. Decoding is checked directly first; the query cases then
 * show it applied to names as well as values.
 */
#include "bridge/pipeline.h"

#include <gtest/gtest.h>

namespace tevara::bridge {
namespace {

TEST(PercentDecode, Table) {
  const struct {
    std::string_view in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"My+Printer", "My Printer"},
      {"%41%2", "A%2"},
      {"%zz", "%zz"},
      {"%", "%"},
      {"%4", "%4"},
      {"%%41", "%A"},
      {"%g1%41", "%g1A"},
      {"%2b", "+"},
      {"%2B+", "+ "},
      {"a%00b", std::string("a\0b", 3)},
      {"%D8%AA", "\xD8\xAA"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%C3", "\xEF\xBF\xBD"},
      {"%C3(", "\xEF\xBF\xBD("},
      {"%E2%82", "\xEF\xBF\xBD"},     // truncated three-byte sequence: one replacement
      {"%E2%82%AC", "\xE2\x82\xAC"},  // euro sign
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                 // surrogate
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                // overlong
      {"%F4%90%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
  };
  // A mismatch does not end the loop, so the remaining rows still run; the streamed input tells
  // which row failed.
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(ParseQuery, Table) {
  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(parse_query("a=1&&b"), (Map{{"a", "1"}, {"b", ""}}));
  EXPECT_EQ(parse_query("k=1&k=2"), (Map{{"k", "2"}}));
  EXPECT_EQ(parse_query("&&&"), Map{});
  // An empty name is a valid key, unlike the empty pieces of "&&&", which add nothing.
  EXPECT_EQ(parse_query("=v"), (Map{{"", "v"}}));
  EXPECT_EQ(parse_query("a==b&c=%3D"), (Map{{"a", "=b"}, {"c", "="}}));
  EXPECT_EQ(parse_query("x+y=%41+B"), (Map{{"x y", "A B"}}));
}

TEST(ConstantTimeEqual, Table) {
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "ab"));
  EXPECT_FALSE(constant_time_equal("abc", "Abc"));
}

TEST(JsonError, FixedTemplate) {
  const BridgeResponse r = json_error(403, "forbidden");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, R"({"error":true,"code":"forbidden"})");
  // Ends the test here if the count is wrong, before the first header is indexed.
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].first, "Content-Type");
  EXPECT_EQ(r.headers[0].second, "application/json; charset=utf-8");
}

}  // namespace
}  // namespace tevara::bridge
