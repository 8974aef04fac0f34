// The manifest's web-view install mode: the download bootstrapper in a
// default build, "fixed runtime, path webview2-fixed" in a fixed-runtime build
// (this file is compiled into both, the second with the build's switch on).
#include <gtest/gtest.h>

#include "lib/build_config.h"
#include "lib/manifest.h"

namespace tevara {
namespace {

TEST(WebViewInstall, ModeOfThisBuild) {
  const WebViewInstall& install = manifest().webview_install;
#if TEVARA_WEBVIEW2_FIXED_RUNTIME_BUILD
  EXPECT_EQ(install.mode, WebViewInstallMode::kFixedRuntime);
  EXPECT_EQ(install.path, "webview2-fixed");
#else
  EXPECT_EQ(install.mode, WebViewInstallMode::kDownloadBootstrapper);
  EXPECT_TRUE(install.path.empty());
#endif
}

}  // namespace
}  // namespace tevara
