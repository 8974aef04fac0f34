#include "lib/manifest.h"

#include <gtest/gtest.h>

#include <array>

namespace tevara {
namespace {

TEST(Manifest, IdentityAndAssets) {
  const AppManifest& m = manifest();
  EXPECT_EQ(m.version, "0.3.3");
  EXPECT_EQ(m.identifier, "app.tevara.desktop");
  EXPECT_EQ(m.package_name, "tevara-desktop");
#ifdef _WIN32
  EXPECT_EQ(m.bundle_type, "nsis");
#else
  EXPECT_EQ(m.bundle_type, "deb");
#endif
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

TEST(Manifest, UpdateEndpointsMustBeHttps) {
  EXPECT_TRUE(check_update_settings(manifest().update).ok());
  const std::array<std::string_view, 2> endpoints = {"https://a.example/latest.json",
                                                     "http://b.example/latest.json"};
  UpdateSettings settings = manifest().update;
  settings.endpoints = endpoints;
  Status checked = check_update_settings(settings);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error(), "update endpoint must use https: http://b.example/latest.json");
}

}  // namespace
}  // namespace tevara
