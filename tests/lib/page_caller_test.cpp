#include "lib/page_caller.h"

#include <gtest/gtest.h>

namespace tevara {
namespace {

constexpr AssetOrigin kOwnScheme{.scheme = "tevara", .host = "tevara.localhost"};
constexpr AssetOrigin kHttpAssets{.scheme = "http", .host = "tevara.localhost"};

// With the assets on http, a tevara: address is another custom scheme's and
// names no caller; everything else is named alike.
std::string with_http_assets(const std::string& expected) {
  return expected.starts_with("tevara:") ? std::string() : expected;
}

TEST(PageCaller, FromTheRequestHeaders) {
  struct Case {
    std::optional<std::string_view> origin;
    std::optional<std::string_view> referer;
    std::string expected;  // with the assets on tevara://tevara.localhost
  };
  const Case cases[] = {
      // A same-origin call of the start page: no Origin, the page as Referer.
      {std::nullopt, "tevara://tevara.localhost/index.html", "tevara://tevara.localhost"},
      {std::nullopt, "tevara://tevara.localhost/index.html?x#y", "tevara://tevara.localhost"},
      {std::nullopt, "http://tevara.localhost/index.html", "http://tevara.localhost"},
      // The engine's Origin wins over anything else.
      {"http://localhost:8080", "http://localhost:8080/pos", "http://localhost:8080"},
      {"https://shop.example", "tevara://tevara.localhost/index.html", "https://shop.example"},
      {"tevara://tevara.localhost", std::nullopt, "tevara://tevara.localhost"},
      // ... when it is exactly one serialised origin; else there is no caller,
      // whatever the Referer says.
      {"null", std::nullopt, ""},
      {"null", "http://tevara.localhost/index.html", ""},
      {"", std::nullopt, ""},
      {"http://tevara.localhost/", std::nullopt, ""},
      {"http://tevara.localhost/index.html", std::nullopt, ""},
      {" http://tevara.localhost", std::nullopt, ""},
      {"HTTP://tevara.localhost", std::nullopt, ""},
      {"https://shop.example:443", std::nullopt, ""},
      // A remote page that suppressed its Origin keeps its Referer's origin.
      {std::nullopt, "https://shop.example:8443/a/b", "https://shop.example:8443"},
      {std::nullopt, "https://shop.example:443/", "https://shop.example"},
      // Nothing to go by.
      {std::nullopt, std::nullopt, ""},
      {std::nullopt, "", ""},
      {std::nullopt, "about:blank", ""},
      {std::nullopt, "data:text/html,x", ""},
      {std::nullopt, "file:///C:/pos/index.html", ""},
      {std::nullopt, "tevara://user@tevara.localhost/index.html", ""},
      // Another port, or another custom scheme, is no origin of the shell's.
      {std::nullopt, "tevara://tevara.localhost:8080/index.html", ""},
      {std::nullopt, "other://tevara.localhost/index.html", ""},
      {"tevara://tevara.localhost:8080", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_caller(c.origin, c.referer, kOwnScheme), c.expected)
        << c.origin.value_or("-") << " " << c.referer.value_or("-");
    EXPECT_EQ(page_caller(c.origin, c.referer, kHttpAssets), with_http_assets(c.expected))
        << c.origin.value_or("-") << " " << c.referer.value_or("-");
  }
}

TEST(PageCaller, OriginOfADocumentAddress) {
  struct Case {
    std::string_view address;
    std::string origin;
  };
  for (const Case& c : {
           Case{"http://tevara.localhost/index.html", "http://tevara.localhost"},
           Case{"https://shop.example:8443/pos?x=1", "https://shop.example:8443"},
           Case{"https://user:pw@shop.example/pos", "https://shop.example"},
           Case{"blob:https://shop.example/0b5c", "https://shop.example"},
           Case{"tevara://tevara.localhost/index.html", "tevara://tevara.localhost"},
           Case{"tevara://shop.example/index.html", ""},
           Case{"about:blank", ""},
           Case{"data:text/html,<p>x", ""},
           Case{"file://server/share/index.html", ""},
           Case{"", ""},
       }) {
    EXPECT_EQ(address_origin(c.address, kOwnScheme), c.origin) << c.address;
    EXPECT_EQ(address_origin(c.address, kHttpAssets), with_http_assets(c.origin)) << c.address;
  }
}

}  // namespace
}  // namespace tevara
