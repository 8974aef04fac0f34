// The policy on address texts, through the URL parser.
#include <gtest/gtest.h>

#include "lib/navigation.h"

namespace tevara {
namespace {

using D = NavigationDecision;

TEST(NavigationParse, AddressTable) {
  struct Case {
    const char* address;
    const char* allowed;  // nullptr: none
    D expected;
  };
  const Case cases[] = {
      {"tevara://tevara.localhost/index.html", "https://shop.example", D::kAllow},
      {"about:blank", "https://shop.example", D::kAllow},
      {"about:config", "https://shop.example", D::kRefuse},
      {"https://shop.example/pos", "https://shop.example", D::kAllow},
      {"https://SHOP.example:443/pos", "https://shop.example", D::kAllow},
      {"http://shop.example/pos", "https://shop.example", D::kOpenExternally},
      {"https://www.shop.example/", "https://shop.example", D::kOpenExternally},
      {"https://shop.example:8443/", "https://shop.example", D::kOpenExternally},
      {"http://localhost:8080/x", "http://localhost:8080", D::kAllow},
      {"http://localhost:8081/x", "http://localhost:8080", D::kOpenExternally},
      {"http://tevara.localhost:5000/", nullptr, D::kRefuse},
      {"https://other.example/", nullptr, D::kOpenExternally},
      {"mailto:shop@shop.example", "https://shop.example", D::kRefuse},
      {"file:///C:/x", "https://shop.example", D::kRefuse},
      {"not a url", "https://shop.example", D::kRefuse},
  };
  for (const Case& c : cases) {
    std::optional<std::string> allowed;
    if (c.allowed) allowed = c.allowed;
    EXPECT_EQ(decide_navigation(c.address, allowed, AssetOrigin{"tevara", "tevara.localhost"}),
              c.expected)
        << c.address;
  }
}

}  // namespace
}  // namespace tevara
