#include "lib/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "lib/build_config.h"

namespace tevara {
namespace {

TEST(Manifest, IdentityAndAssets) {
  const AppManifest& m = manifest();
  EXPECT_EQ(m.version, TEVARA_VERSION);  // the build's own setting
  EXPECT_EQ(m.identifier, "app.tevara.desktop");
  EXPECT_EQ(m.package_name, "tevara-desktop");
  EXPECT_EQ(m.asset_origin.host, "tevara.localhost");
  EXPECT_EQ(start_page_url(),
            std::string(m.asset_origin.scheme) + "://tevara.localhost/index.html");
  EXPECT_EQ(m.update.pubkey.size(), 152u);
  ASSERT_NE(find_asset("/index.html"), nullptr);
  ASSERT_NE(find_asset("/start-logic.js"), nullptr);
  ASSERT_NE(find_asset("/start-logic.test.js"), nullptr);
  EXPECT_EQ(find_asset("/index.html")->mime_type, "text/html; charset=utf-8");
  for (const char* missing :
       {"/", "", "index.html", "/INDEX.HTML", "/index.html/", "/../index.html"}) {
    EXPECT_EQ(find_asset(missing), nullptr) << missing;
  }
}

// What follows from the system the build is for, as the build wrote it.
TEST(Manifest, PlatformFacts) {
  struct Facts {
    std::string_view platform, asset_scheme, bundle_type;
  };
  const Facts known[] = {{"linux", "tevara", "deb"}, {"windows", "http", "nsis"}};
  const AppManifest& m = manifest();
  const auto it = std::find_if(std::begin(known), std::end(known),
                               [&](const Facts& f) { return f.platform == m.platform; });
  ASSERT_NE(it, std::end(known)) << m.platform;
  EXPECT_EQ(m.asset_origin.scheme, it->asset_scheme);
  EXPECT_EQ(m.bundle_type, it->bundle_type);
}

TEST(Manifest, UpdateEndpointsMustBeHttps) {
  EXPECT_TRUE(check_update_settings(manifest().update).ok());
  const std::array<std::string_view, 2> endpoints = {"https://a.example/latest.json",
                                                     "http://b.example/latest.json"};
  UpdateSettings settings = manifest().update;
  settings.endpoints = endpoints;
  Status checked = check_update_settings(settings);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().text(), "update endpoint must use https: http://b.example/latest.json");
}

}  // namespace
}  // namespace tevara
