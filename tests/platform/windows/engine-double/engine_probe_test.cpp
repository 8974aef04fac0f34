// The engine probe when the loader reports success without a version text:
// the dialog shows the loader's own code, 0x00000000.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/startup_checks.h"
#include "platform/windows/machine_checks_windows.h"

namespace tevara {
namespace {

namespace fs = std::filesystem;

// Builds a folder beside the test program that holds the loader double under the name
// WebView2Loader.dll and an empty webview2-fixed folder, then asks twice: query_fixed_runtime for
// the bare answer, probe_web_engine for the dialog. Code 0 alone does not make a runtime usable.
TEST(EngineProbe, SuccessWithoutAVersionTextShowsTheLoadersCode) {
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  const fs::path own = fs::path(exe).parent_path();
  const fs::path dir = own / ("probe-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(dir / "webview2-fixed");
  fs::copy_file(own / "tevara_loader_without_version.dll", dir / "WebView2Loader.dll",
                fs::copy_options::overwrite_existing);

  const auto answer = platform::windows::query_fixed_runtime(dir, dir / "webview2-fixed");
  EXPECT_EQ(answer.code, 0u);
  EXPECT_FALSE(answer.has_version);
  EXPECT_FALSE(answer.usable());
  std::vector<startup::Dialog> shown;
  // The callback takes the place of a message box: it records the dialog and answers OK at once.
  EXPECT_FALSE(platform::windows::probe_web_engine(dir, [&](const startup::Dialog& d) {
    shown.push_back(d);
    return IDOK;
  }));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_THAT(shown[0].text, ::testing::HasSubstr("الرمز: 0x00000000\n"));
  std::error_code ec;
  // With an error_code, remove_all does not throw, so a DLL still in use cannot fail the test
  // here.
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace tevara
