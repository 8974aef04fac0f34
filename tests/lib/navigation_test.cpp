#include "lib/navigation.h"

#include <gtest/gtest.h>

namespace tevara {
namespace {

using D = NavigationDecision;

struct Case {
  NavigationTarget target;
  std::optional<std::string> allowed;
  D expected;
};

// The policy on targets as the URL parser reports them.
TEST(Navigation, DecisionTable) {
  const std::optional<std::string> shop = "https://shop.example";
  const std::optional<std::string> local = "http://localhost:8080";
  const Case cases[] = {
      {{"tevara", "tevara.localhost", "tevara://tevara.localhost",
        "tevara://tevara.localhost/index.html"},
       shop,
       D::kAllow},
      {{"tevara", "other", "tevara://other", "tevara://other/x"}, std::nullopt, D::kAllow},
      {{"about", std::nullopt, "null", "about:blank"}, shop, D::kAllow},
      {{"about", std::nullopt, "null", "about:srcdoc"}, shop, D::kRefuse},
      {{"about", std::nullopt, "null", "about:blank#x"}, shop, D::kRefuse},
      {{"http", "tevara.localhost", "http://tevara.localhost",
        "http://tevara.localhost/index.html"},
       std::nullopt,
       D::kAllow},
      {{"https", "tevara.localhost", "https://tevara.localhost:444",
        "https://tevara.localhost:444/"},
       std::nullopt,
       D::kAllow},
      {{"https", "shop.example", "https://shop.example", "https://shop.example/pos/sale?x=1"},
       shop,
       D::kAllow},
      {{"http", "shop.example", "http://shop.example", "http://shop.example/"},
       shop,
       D::kOpenExternally},
      {{"https", "a.shop.example", "https://a.shop.example", "https://a.shop.example/"},
       shop,
       D::kOpenExternally},
      {{"https", "other.example", "https://other.example", "https://other.example/"},
       shop,
       D::kOpenExternally},
      {{"http", "localhost", "http://localhost:8080", "http://localhost:8080/a"}, local, D::kAllow},
      {{"http", "localhost", "http://localhost:8081", "http://localhost:8081/a"},
       local,
       D::kOpenExternally},
      {{"https", "shop.example", "https://shop.example", "https://shop.example/"},
       std::nullopt,
       D::kOpenExternally},
      {{"mailto", std::nullopt, "null", "mailto:a@shop.example"}, shop, D::kRefuse},
      {{"file", "", "null", "file:///etc/passwd"}, shop, D::kRefuse},
      {{"data", std::nullopt, "null", "data:text/html,x"}, shop, D::kRefuse},
      {{"javascript", std::nullopt, "null", "javascript:alert(1)"}, shop, D::kRefuse},
      // An opaque origin never equals an allowed origin, even "null".
      {{"http", std::nullopt, "null", "http:x"},
       std::optional<std::string>("null"),
       D::kOpenExternally},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_navigation(c.target, c.allowed, "tevara", "tevara.localhost"), c.expected)
        << c.target.href;
  }
}

}  // namespace
}  // namespace tevara
