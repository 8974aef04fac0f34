// The server address rules: normalisation of typed addresses, loopback hosts,
// the default, effective and origin helpers.
#include "lib/server_address.h"

#include <gtest/gtest.h>

#include "printable.h"

#include "lib/manifest.h"

namespace tevara {
namespace {

struct AddressCase {
  std::string typed;
  std::string expected;  // the address, or the failure code
  bool ok;
};

AddressCase ok(std::string typed, std::string address) {
  return {typed, address, true};
}
AddressCase error(std::string typed, std::string code) {
  return {typed, code, false};
}

void PrintTo(const AddressCase& c, std::ostream* out) {
  *out << "<" << testing_names::printable(c.typed) << "> -> " << c.expected;
}

class NormalizeServerUrl : public testing::TestWithParam<AddressCase> {};

TEST_P(NormalizeServerUrl, GivesAddressOrCode) {
  const AddressCase& c = GetParam();
  Result<std::string> result = normalize_server_url(c.typed);
  if (c.ok) {
    ASSERT_TRUE(result.ok()) << "<" << c.typed << "> failed with " << result.error().text();
    EXPECT_EQ(*result, c.expected) << "<" << c.typed << ">";
  } else {
    ASSERT_FALSE(result.ok()) << "<" << c.typed << "> gave " << *result;
    EXPECT_EQ(result.error().text(), c.expected) << "<" << c.typed << ">";
  }
}

constexpr const char* kNbsp = "\xC2\xA0";
constexpr const char* kIdeographicSpace = "\xE3\x80\x80";
constexpr const char* kLineSeparator = "\xE2\x80\xA8";
constexpr const char* kNextLine = "\xC2\x85";

INSTANTIATE_TEST_SUITE_P(
    AddressTable, NormalizeServerUrl,
    testing::Values(
        error("", "empty"), error("   ", "empty"), error("\t \t", "empty"),
        error(std::string(kNbsp) + " " + kNbsp, "empty"),
        error(std::string(kIdeographicSpace) + kLineSeparator + kNextLine + "\n\r\v\f", "empty"),
        ok("shop.example", "https://shop.example"),
        ok("  shop.example/pos/?a=1#top  ", "https://shop.example/pos"),
        ok(std::string(kNbsp) + "\tshop.example/pos/?a=1#top" + kIdeographicSpace,
           "https://shop.example/pos"),
        ok("HTTPS://Shop.Example:443/", "https://shop.example"),
        ok("https://shop.example:8443", "https://shop.example:8443"),
        ok("https://shop.example//", "https://shop.example"),
        ok("localhost:8080", "http://localhost:8080"), ok("127.0.0.1", "http://127.0.0.1"),
        ok("127.1", "http://127.0.0.1"), ok("[::1]:3000", "http://[::1]:3000"),
        ok("https://localhost", "https://localhost"),
        ok("http://localhost:8080/", "http://localhost:8080"),
        ok("http://127.10.0.5", "http://127.10.0.5"), error("http://shop.example", "not_secure"),
        error("http://user@localhost:8080", "invalid"),
        error("http://:secret@localhost:8080", "invalid"), error("ftp://shop.example", "invalid"),
        error("file:///C:/x", "invalid"), error("https://", "invalid"), error("a b", "invalid"),
        error("shop.example:99999", "invalid"),
        error("shop.example/go?next=https://other.example", "invalid"),
        // Further cases of the same rules.
        ok("https://shop.example/pos/sub/", "https://shop.example/pos/sub"),
        ok("https://shop.example:443/a/../b", "https://shop.example/b"),
        ok("HTTP://LOCALHOST", "http://localhost"),
        ok("http://0x7f.1:9000", "http://127.0.0.1:9000"), ok("http://[0:0::1]", "http://[::1]"),
        ok("localhost", "http://localhost"), ok("shop.example:8080", "https://shop.example:8080"),
        ok("\xD8\xAA\xD9\x8A\xD9\x81\xD8\xA7\xD8\xB1\xD8\xA7.example",
           "https://xn--mgbah3a8e8b.example"),
        error("http://localhost.", "not_secure"),
        error("http://localhost.evil.example", "not_secure"),
        error("http://evillocalhost", "not_secure"),
        error("http://[::ffff:127.0.0.1]", "not_secure"), error("http://128.0.0.1", "not_secure"),
        error("http://0.0.0.0", "not_secure"),
        ok("localhost.", "https://localhost."),  // not loopback, so https
        error("wss://shop.example", "invalid"), error("javascript://shop.example", "invalid"),
        error("mailto:a@shop.example", "invalid"), error("https://user:pw@shop.example", "invalid"),
        error("user@shop.example", "invalid")));

TEST(LoopbackHost, OnlyLocalhost127AndIpv6One) {
  const auto host_of = [](const char* address) { return url::parse(address)->host_record(); };
  EXPECT_TRUE(is_loopback_host(host_of("http://localhost/")));
  EXPECT_TRUE(is_loopback_host(host_of("http://LocalHost/")));
  EXPECT_TRUE(is_loopback_host(host_of("http://127.0.0.1/")));
  EXPECT_TRUE(is_loopback_host(host_of("http://127.255.255.255/")));
  EXPECT_TRUE(is_loopback_host(host_of("http://[::1]/")));
  EXPECT_FALSE(is_loopback_host(host_of("http://localhost./")));
  EXPECT_FALSE(is_loopback_host(host_of("http://a.localhost/")));
  EXPECT_FALSE(is_loopback_host(host_of("http://notlocalhost/")));
  EXPECT_FALSE(is_loopback_host(host_of("http://126.255.255.255/")));
  EXPECT_FALSE(is_loopback_host(host_of("http://[::ffff:127.0.0.1]/")));
  EXPECT_FALSE(is_loopback_host(host_of("http://[::]/")));
  EXPECT_FALSE(is_loopback_host(host_of("sc://localhost/")));  // an opaque host
  EXPECT_FALSE(is_loopback_host(url::Host{}));
}

TEST(ServerAddress, DefaultIsTheBuiltInAddressNormalised) {
  std::optional<std::string> fallback = default_server_url();
  ASSERT_TRUE(fallback);
  EXPECT_EQ(*fallback, *normalize_server_url(manifest().default_server_url));
  EXPECT_TRUE(fallback->starts_with("https://"));
}

TEST(ServerAddress, EffectiveIsTheSavedTextElseTheDefault) {
  EXPECT_EQ(effective_server_url(AppConfig{}), default_server_url());
  EXPECT_EQ(effective_server_url({.server_url = "https://shop.example", .opened_once = false}),
            "https://shop.example");
  // Stored text is taken as it is, even when it would not normalise.
  EXPECT_EQ(effective_server_url({.server_url = "", .opened_once = true}), "");
  EXPECT_EQ(effective_server_url({.server_url = "HTTP://X/", .opened_once = false}), "HTTP://X/");
}

TEST(ServerAddress, OriginOfAnAddress) {
  EXPECT_EQ(server_origin("https://shop.example/pos"), "https://shop.example");
  EXPECT_EQ(server_origin("https://shop.example:443/"), "https://shop.example");
  EXPECT_EQ(server_origin("https://Shop.Example:8443"), "https://shop.example:8443");
  EXPECT_EQ(server_origin("http://localhost:8080"), "http://localhost:8080");
  EXPECT_EQ(server_origin("http://[::1]:3000/x"), "http://[::1]:3000");
  EXPECT_EQ(server_origin("http://127.1"), "http://127.0.0.1");
  EXPECT_EQ(server_origin(""), std::nullopt);
  EXPECT_EQ(server_origin("shop.example"), std::nullopt);
  EXPECT_EQ(server_origin("file:///C:/x"), std::nullopt);
  EXPECT_EQ(server_origin("tevara://tevara.localhost/"), std::nullopt);
  EXPECT_EQ(server_origin("data:text/html,x"), std::nullopt);
}

}  // namespace
}  // namespace tevara
