#include "lib/desktop_object.h"

#include <gtest/gtest.h>

namespace tevara {
namespace {

TEST(DesktopObject, ScriptWithBridge) {
  const std::string script = desktop_object_script(
      "windows", "production", "0.3.3", BridgeEndpoint{17891, "0123456789abcdef0123456789abcdef"});
  EXPECT_EQ(script,
            "Object.defineProperty(window, '__TEVARA_DESKTOP__', { value: Object.freeze({ "
            "platform: 'windows', env: 'production', version: '0.3.3', bridge: Object.freeze({ "
            "url: 'http://127.0.0.1:17891', token: '0123456789abcdef0123456789abcdef' }) }), "
            "configurable: false });");
}

TEST(DesktopObject, ScriptWithoutBridge) {
  EXPECT_EQ(bridge_member(std::nullopt), "");
  EXPECT_EQ(desktop_object_script("linux", "production", "0.3.3", std::nullopt),
            "Object.defineProperty(window, '__TEVARA_DESKTOP__', { value: Object.freeze({ "
            "platform: 'linux', env: 'production', version: '0.3.3' }), configurable: false });");
}

TEST(DesktopObject, BridgeMemberPort) {
  EXPECT_EQ(bridge_member(BridgeEndpoint{17899, "ff"}),
            ", bridge: Object.freeze({ url: 'http://127.0.0.1:17899', token: 'ff' })");
}

}  // namespace
}  // namespace tevara
