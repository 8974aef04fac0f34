// The navigation policy with this build's asset origin (http on Windows): an
// http address of another host is not the shell's own just because the
// assets are served on http too.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lib/manifest.h"
#include "lib/navigation.h"

namespace tevara {
namespace {

TEST(WindowsNavigation, AssetSchemeHttpAllowsOnlyTheAssetHost) {
  const AppManifest& app = manifest();
  ASSERT_EQ(app.asset_origin.scheme, "http");
  const std::optional<std::string> server = "https://app.tevara.example";
  struct Case {
    const char* address;
    NavigationDecision decision;
  };
  for (const Case& c : {
           Case{"http://tevara.localhost/index.html", NavigationDecision::kAllow},
           Case{"about:blank", NavigationDecision::kAllow},
           Case{"https://app.tevara.example/pos/sale", NavigationDecision::kAllow},
           Case{"http://app.tevara.example/pos/sale", NavigationDecision::kOpenExternally},
           Case{"http://other.example/", NavigationDecision::kOpenExternally},
           Case{"http://127.0.0.1:17891/status", NavigationDecision::kOpenExternally},
           Case{"https://shop.app.tevara.example/", NavigationDecision::kOpenExternally},
           Case{"file:///C:/Windows/win.ini", NavigationDecision::kRefuse},
           Case{"mailto:a@b.example", NavigationDecision::kRefuse},
       }) {
    EXPECT_EQ(decide_navigation(c.address, server, app.asset_origin), c.decision) << c.address;
  }
}

}  // namespace
}  // namespace tevara
