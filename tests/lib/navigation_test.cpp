#include "lib/navigation.h"

#include <gtest/gtest.h>

namespace tevara {
namespace {

using D = NavigationDecision;

// The two origins share a host and differ in scheme, so a row whose two results differ shows the
// effect of the scheme alone.
constexpr AssetOrigin kOwnScheme{.scheme = "tevara", .host = "tevara.localhost"};
constexpr AssetOrigin kHttpAssets{.scheme = "http", .host = "tevara.localhost"};

struct Case {
  const char* address;
  // Holds an origin, not a full address; nullopt means that no server origin is allowed.
  std::optional<std::string> allowed;
  D own_scheme;   // with the assets on a scheme of the shell's own (WebKitGTK)
  D http_assets;  // with the assets on an http host (WebView2)
};

// The policy on parsed addresses, for both kinds of asset origin.
TEST(Navigation, DecisionTable) {
  const std::optional<std::string> shop = "https://shop.example";
  const std::optional<std::string> local = "http://localhost:8080";
  const Case cases[] = {
      {"tevara://tevara.localhost/index.html", shop, D::kAllow, D::kRefuse},
      {"tevara://other/x", std::nullopt, D::kRefuse, D::kRefuse},
      {"about:blank", shop, D::kAllow, D::kAllow},
      {"about:srcdoc", shop, D::kRefuse, D::kRefuse},
      {"about:blank#x", shop, D::kRefuse, D::kRefuse},
      // The asset origin exactly; the asset host in any other form (where a
      // program on a loopback port answers) is refused and opens nothing.
      {"http://tevara.localhost/index.html", std::nullopt, D::kRefuse, D::kAllow},
      {"http://TEVARA.localhost/x", std::nullopt, D::kRefuse, D::kAllow},
      {"https://tevara.localhost/", std::nullopt, D::kRefuse, D::kRefuse},
      {"https://tevara.localhost:444/", std::nullopt, D::kRefuse, D::kRefuse},
      {"http://tevara.localhost:8123/", shop, D::kRefuse, D::kRefuse},
      {"http://tevara.localhost:80/", shop, D::kRefuse, D::kAllow},  // the default port is none
      {"http://x@tevara.localhost/", shop, D::kRefuse, D::kRefuse},
      {"http://x:y@tevara.localhost:8123/", shop, D::kRefuse, D::kRefuse},
      // A trailing dot is another origin on the same host: engines resolve it
      // as the name without it.
      {"http://tevara.localhost./", shop, D::kRefuse, D::kRefuse},
      {"http://tevara.localhost.:8123/", shop, D::kRefuse, D::kRefuse},
      {"http://TEVARA.LOCALHOST%2E./x", shop, D::kRefuse, D::kRefuse},
      {"tevara://tevara.localhost./", shop, D::kRefuse, D::kRefuse},
      {"https://shop.example./", shop, D::kOpenExternally, D::kOpenExternally},
      {"tevara://tevara.localhost:1/", shop, D::kRefuse, D::kRefuse},
      {"tevara://u@tevara.localhost/", shop, D::kRefuse, D::kRefuse},
      {"http://a.tevara.localhost:9/", shop, D::kOpenExternally, D::kOpenExternally},
      {"https://shop.example/pos/sale?x=1", shop, D::kAllow, D::kAllow},
      {"http://shop.example/", shop, D::kOpenExternally, D::kOpenExternally},
      {"https://a.shop.example/", shop, D::kOpenExternally, D::kOpenExternally},
      {"https://other.example/", shop, D::kOpenExternally, D::kOpenExternally},
      {"http://localhost:8080/a", local, D::kAllow, D::kAllow},
      {"http://localhost:8081/a", local, D::kOpenExternally, D::kOpenExternally},
      {"https://shop.example/", std::nullopt, D::kOpenExternally, D::kOpenExternally},
      {"mailto:a@shop.example", shop, D::kRefuse, D::kRefuse},
      {"file:///etc/passwd", shop, D::kRefuse, D::kRefuse},
      {"data:text/html,x", shop, D::kRefuse, D::kRefuse},
      {"javascript:alert(1)", shop, D::kRefuse, D::kRefuse},
      // An allowed origin of "null" never matches a web address.
      {"http://x/", std::optional<std::string>("null"), D::kOpenExternally, D::kOpenExternally},
  };
  for (const Case& c : cases) {
    const std::optional<url::Url> address = url::parse(c.address);
    ASSERT_TRUE(address) << c.address;
    EXPECT_EQ(decide_navigation(*address, c.allowed, kOwnScheme), c.own_scheme) << c.address;
    EXPECT_EQ(decide_navigation(*address, c.allowed, kHttpAssets), c.http_assets) << c.address;
  }
}

// A failed main-frame load goes back to the first document only when it was
// the allowed server's.
TEST(Navigation, SentBackAddress) {
  const std::string start = "tevara://tevara.localhost/index.html";
  const std::optional<std::string> shop = "https://shop.example";
  struct Row {
    const char* failed;
    std::optional<std::string> allowed;
    std::string first;
    std::optional<std::string> back;
  } rows[] = {
      {"https://shop.example/", shop, start, start + "?sent_back=1"},
      {"https://shop.example/pos/sale?x=1#y", shop, start, start + "?sent_back=1"},
      {"https://shop.example/", shop, start + "?sent_back=1", start + "?sent_back=1"},
      {"https://shop.example/", shop, "http://tevara.localhost/index.html?a=b#c",
       "http://tevara.localhost/index.html?sent_back=1"},
      {"http://tevara.localhost/index.html", shop, start, std::nullopt},
      {"http://localhost:8080/", "http://localhost:8080", start, start + "?sent_back=1"},
      {"http://127.0.0.1:8080/", "http://localhost:8080", start, std::nullopt},
      {"https://shop.example:8443/", shop, start, std::nullopt},
      {"https://other.example/", shop, start, std::nullopt},
      {"https://shop.example/", std::nullopt, start, std::nullopt},
      {"tevara://tevara.localhost/index.html", shop, start, std::nullopt},
      {"about:blank", shop, start, std::nullopt},
      {"not an address", shop, start, std::nullopt},
      // A first document of the server itself would send the window round.
      {"https://shop.example/", shop, "https://shop.example/start", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(sent_back_address(row.failed, row.allowed, row.first), row.back)
        << row.failed << " from " << row.first;
  }
}

}  // namespace
}  // namespace tevara
