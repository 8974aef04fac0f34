// The bridge's pure parts: query decoding, the secret comparison, the error
// template, the Host rule.
#include <gtest/gtest.h>

#include "bridge/admission.h"
#include "bridge/constant_time.h"
#include "bridge/query.h"
#include "bridge/response.h"

namespace tevara::bridge {
namespace {

using Map = std::map<std::string, std::string>;

// A query value, decoded: "+" is a space, "%XY" a byte, any other "%" stays,
// then every invalid UTF-8 sequence is U+FFFD.
TEST(ParseQuery, DecodesValues) {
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
  for (const auto& c : cases) {
    EXPECT_EQ(parse_query("x=" + std::string(c.in)), (Map{{"x", c.out}})) << c.in;
  }
}

TEST(ParseQuery, Table) {
  EXPECT_EQ(parse_query("a=1&&b"), (Map{{"a", "1"}, {"b", ""}}));
  EXPECT_EQ(parse_query("k=1&k=2"), (Map{{"k", "2"}}));
  EXPECT_EQ(parse_query("&&&"), Map{});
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
  const BridgeResponse r = json_error(Code::forbidden);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, R"({"error":true,"code":"forbidden"})");
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].first, "Content-Type");
  EXPECT_EQ(r.headers[0].second, "application/json; charset=utf-8");
}

TEST(OwnHost, Table) {
  const struct {
    std::string_view host;
    bool own;
  } cases[] = {
      {"127.0.0.1:17891", true},
      {"localhost:17891", true},
      {"LocalHost:17891", true},
      {"127.0.0.1:17892", false},
      {"127.0.0.1", false},
      {"localhost", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:017891", false},
      {"127.0.0.1:17891 ", false},
      {"[::1]:17891", false},
      {"evil.example:17891", false},
      {"127.0.0.2:17891", false},
      {"", false},
      {"x127.0.0.1:17891", false},
      {"127.0.0.1:17891:17891", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_host(c.host, 17891), c.own) << c.host;
}

}  // namespace
}  // namespace tevara::bridge
