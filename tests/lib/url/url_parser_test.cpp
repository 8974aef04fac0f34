// Parser behaviour beyond the web platform data: file URLs, the IPv4 and IPv6
// forms, dot segments, and the parsed records other modules read.
#include <gtest/gtest.h>

#include "printable.h"

#include <string>

#include "lib/url/url.h"

namespace tevara::url {
namespace {

struct HrefCase {
  const char* input;
  const char* href;  // nullptr: the parse fails
};

void PrintTo(const HrefCase& c, std::ostream* out) {
  *out << "<" << testing_names::printable(c.input) << "> -> " << (c.href ? c.href : "failure");
}

class UrlHref : public testing::TestWithParam<HrefCase> {};

// Windows' IdnToAscii, which the Windows build uses for domain to ASCII,
// applies IDNA2003's transitional mapping (ß becomes ss), does not check
// Punycode labels, and holds a whole name to the DNS length limit.
constexpr const char* kWindowsIdnaDifference =
    "Windows IdnToAscii: IDNA2003 transitional processing";

TEST_P(UrlHref, Serialises) {
  const HrefCase& c = GetParam();
#ifdef _WIN32
  if (std::string_view(c.input).find("\xC3\x9F") != std::string_view::npos ||
      std::string_view(c.input).find("xn--a.") != std::string_view::npos) {
    GTEST_SKIP() << kWindowsIdnaDifference;
  }
#endif
  std::optional<Url> url = parse(c.input);
  if (c.href == nullptr) {
    EXPECT_FALSE(url) << c.input << " parsed as " << url->href();
  } else {
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlHref,
    testing::Values(
        // IPv4 number forms.
        HrefCase{"http://127.1/", "http://127.0.0.1/"},
        HrefCase{"http://0x7f.1/", "http://127.0.0.1/"},
        HrefCase{"http://0177.0.0.1/", "http://127.0.0.1/"},
        HrefCase{"http://2130706433/", "http://127.0.0.1/"},
        HrefCase{"http://0x7F000001/", "http://127.0.0.1/"},
        HrefCase{"http://127.0.0.1./", "http://127.0.0.1/"},
        HrefCase{"http://0x/", "http://0.0.0.0/"},
        HrefCase{"http://4294967295/", "http://255.255.255.255/"},
        HrefCase{"http://4294967296/", nullptr}, HrefCase{"http://256.0.0.1/", nullptr},
        HrefCase{"http://1.2.3.4.5/", nullptr}, HrefCase{"http://1.2.3.09/", nullptr},
        HrefCase{"http://foo.09/", nullptr}, HrefCase{"http://foo.0x/", nullptr},
        HrefCase{"http://09.foo/", "http://09.foo/"},
        HrefCase{"http://999999999999999999999999/", nullptr},
        // IPv6: compression, embedded IPv4, refusals.
        HrefCase{"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
        HrefCase{"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
        HrefCase{"http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/"},
        HrefCase{"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
        HrefCase{"http://[::127.0.0.1]/", "http://[::7f00:1]/"},
        HrefCase{"http://[ABCD::]:8080/", "http://[abcd::]:8080/"},
        HrefCase{"http://[::1:2:3:4:5:6:7:8]/", nullptr}, HrefCase{"http://[1::2::3]/", nullptr},
        HrefCase{"http://[::1.2.3]/", nullptr}, HrefCase{"http://[::01.2.3.4]/", nullptr},
        HrefCase{"http://[::1/", nullptr},
        // Hosts: case, percent-decoding, international names, refusals.
        HrefCase{"HTTPS://EXAMPLE.com/", "https://example.com/"},
        HrefCase{"http://ex%61mple.com/", "http://example.com/"},
        HrefCase{"http://ex%2561mple.com/", nullptr},
        HrefCase{"http://\xD8\xAA\xD9\x8A\xD9\x81\xD8\xA7\xD8\xB1\xD8\xA7.example/",
                 "http://xn--mgbah3a8e8b.example/"},
        HrefCase{"http://\xE2\x98\x83.example/", "http://xn--n3h.example/"},
        HrefCase{"http://xn--n3h.example/", "http://xn--n3h.example/"},
        HrefCase{"http://fa\xC3\x9F.\xE2\x98\x83/", "http://xn--fa-hia.xn--n3h/"},
        HrefCase{"http://\xF0\x9F\x92\xA9.example/", "http://xn--ls8h.example/"},
        HrefCase{"http://XN--NXA.example/", "http://xn--nxa.example/"},
        HrefCase{"http://xn--a.example/", nullptr},
        HrefCase{"http://\xEF\xBC\xA1\xEF\xBC\xA2.example/", "http://ab.example/"},
        HrefCase{"http://a\xE3\x80\x82"
                 "b/",
                 "http://a.b/"},
        HrefCase{"http://a^b/", nullptr}, HrefCase{"http://a%25b/", nullptr},
        HrefCase{"http://user:pa:ss@host/", "http://user:pa%3Ass@host/"},
        HrefCase{"http://a@b@host/", "http://a%40b@host/"},
        HrefCase{"http://@host/", "http://host/"}, HrefCase{"http://user@/", nullptr},
        // Ports.
        HrefCase{"http://host:80/", "http://host/"},
        HrefCase{"https://host:80/", "https://host:80/"}, HrefCase{"ws://host:80/", "ws://host/"},
        HrefCase{"wss://host:443/", "wss://host/"}, HrefCase{"ftp://host:21/", "ftp://host/"},
        HrefCase{"http://host:0065535/", "http://host:65535/"},
        HrefCase{"http://host:65536/", nullptr}, HrefCase{"http://host:8a/", nullptr},
        // Paths: dot segments in all their forms, and the percent-encode sets.
        HrefCase{"http://h/a/b/../c", "http://h/a/c"},
        HrefCase{"http://h/a/%2e%2E/c", "http://h/c"}, HrefCase{"http://h/a/.%2e/c", "http://h/c"},
        HrefCase{"http://h/a/%2e./c", "http://h/c"}, HrefCase{"http://h/a/%2e/c", "http://h/a/c"},
        HrefCase{"http://h/a/..", "http://h/"}, HrefCase{"http://h/a/.", "http://h/a/"},
        HrefCase{"http://h/../../x", "http://h/x"}, HrefCase{"http://h\\a\\..\\b", "http://h/b"},
        HrefCase{"http://h/a b<>\"`{}", "http://h/a%20b%3C%3E%22%60%7B%7D"},
        HrefCase{"http://h/?a b'<", "http://h/?a%20b%27%3C"},
        HrefCase{"sc://h/?a b'<", "sc://h/?a%20b'%3C"},
        HrefCase{"http://h/#a b`<", "http://h/#a%20b%60%3C"},
        HrefCase{"http://h/\xC3\xA9", "http://h/%C3%A9"},
        HrefCase{"http://h/\xFF", "http://h/%EF%BF%BD"},
        // File URLs.
        HrefCase{"file:///C:/x/../..", "file:///C:/"},
        HrefCase{"file:c:\\foo\\bar", "file:///c:/foo/bar"},
        HrefCase{"file://C|/x", "file:///C:/x"}, HrefCase{"file://localhost/etc", "file:///etc"},
        HrefCase{"file://LOCALHOST/etc", "file:///etc"},
        HrefCase{"file://ex%61mple.com/x", "file://example.com/x"}, HrefCase{"file:", "file:///"},
        HrefCase{"file:/a/../../b", "file:///b"}, HrefCase{"file://host:80/", nullptr},
        // Non-special URLs.
        HrefCase{"sc://H%4fSt:99/p", "sc://H%4fSt:99/p"},
        HrefCase{"sc:opaque path?q#f", "sc:opaque path?q#f"}, HrefCase{"sc:a ?q", "sc:a%20?q"},
        HrefCase{"sc:/..//p", "sc:/.//p"}, HrefCase{"sc://", "sc://"},
        // No scheme, so no parse without a base.
        HrefCase{"//host/", nullptr}, HrefCase{"/path", nullptr}, HrefCase{"", nullptr},
        HrefCase{"1http://h/", nullptr}, HrefCase{"http:", nullptr},
        HrefCase{"https://", nullptr}));

TEST(UrlRecord, HostKindsAndPorts) {
  auto domain = parse("https://Shop.Example:8443/x");
  ASSERT_TRUE(domain);
  EXPECT_EQ(domain->scheme(), "https");
  EXPECT_TRUE(domain->is_special());
  EXPECT_EQ(domain->host_record().kind, HostKind::kDomain);
  EXPECT_EQ(domain->host_record().domain, "shop.example");
  EXPECT_EQ(domain->port_number(), 8443);
  EXPECT_EQ(domain->origin(), "https://shop.example:8443");

  auto ipv4 = parse("http://0x7f.0.0.2:80");
  ASSERT_TRUE(ipv4);
  EXPECT_EQ(ipv4->host_record().kind, HostKind::kIpv4);
  EXPECT_EQ(ipv4->host_record().ipv4, 0x7F000002u);
  EXPECT_FALSE(ipv4->port_number());
  EXPECT_EQ(ipv4->origin(), "http://127.0.0.2");

  auto ipv6 = parse("http://[::1]:3000");
  ASSERT_TRUE(ipv6);
  EXPECT_EQ(ipv6->host_record().kind, HostKind::kIpv6);
  EXPECT_EQ(ipv6->host_record().ipv6, (std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(ipv6->host(), "[::1]:3000");

  auto opaque = parse("tevara://Tevara.Localhost/index.html");
  ASSERT_TRUE(opaque);
  EXPECT_FALSE(opaque->is_special());
  EXPECT_EQ(opaque->host_record().kind, HostKind::kOpaque);
  EXPECT_EQ(opaque->host_record().domain, "Tevara.Localhost");
  EXPECT_EQ(opaque->origin(), "null");

  auto file = parse("file:///C:/x");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->has_host());
  EXPECT_EQ(file->host_record().kind, HostKind::kEmpty);
  EXPECT_EQ(file->origin(), "null");

  auto mail = parse("mailto:a@b.example");
  ASSERT_TRUE(mail);
  EXPECT_FALSE(mail->has_host());
  EXPECT_TRUE(mail->has_opaque_path());
  EXPECT_EQ(mail->pathname(), "a@b.example");

  auto blob = parse("blob:https://shop.example:8443/1234");
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->origin(), "https://shop.example:8443");
}

TEST(UrlRecord, InternationalNameLongerThanDnsAllows) {
#ifdef _WIN32
  GTEST_SKIP() << kWindowsIdnaDifference;
#endif
  // Six labels of 58 bytes each: no DNS length limit applies.
  std::string host, expected;
  for (int i = 0; i < 6; ++i) {
    host += (i ? "." : "") + std::string("\xC3\xA9") + std::string(50, 'a');
    expected += (i ? "." : "") + std::string("xn--") + std::string(50, 'a') + "-9me";
  }
  std::optional<Url> url = parse("https://" + host + "/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->hostname(), expected);
}

TEST(UrlRecord, DefaultPorts) {
  EXPECT_EQ(default_port("http"), 80);
  EXPECT_EQ(default_port("ws"), 80);
  EXPECT_EQ(default_port("https"), 443);
  EXPECT_EQ(default_port("wss"), 443);
  EXPECT_EQ(default_port("ftp"), 21);
  EXPECT_FALSE(default_port("file"));
  EXPECT_FALSE(default_port("tevara"));
}

}  // namespace
}  // namespace tevara::url
