#include "lib/desktop_object.h"

#include <gtest/gtest.h>

#include "lib/manifest.h"
#include "lib/script_string.h"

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

// A value with script syntax in it stays one string value.
TEST(DesktopObject, ValuesAreEscaped) {
  EXPECT_EQ(desktop_object_script("a'b", "c\\d", "e\n</script>\xD8\xB7",
                                  BridgeEndpoint{1, "x'); alert(1); ('"}),
            "Object.defineProperty(window, '__TEVARA_DESKTOP__', { value: Object.freeze({ "
            "platform: 'a\\u0027b', env: 'c\\\\d', version: 'e\\n</script>\\u0637', bridge: "
            "Object.freeze({ url: 'http://127.0.0.1:1', token: 'x\\u0027); alert(1); (\\u0027' }) "
            "}), configurable: false });");
  EXPECT_EQ(desktop_platform(), manifest().platform);
}

TEST(ScriptString, OneEscapingForEveryValue) {
  EXPECT_EQ(script_string("a'b\"c</script>\xD8\xB7"), R"("a'b\"c</script>\u0637")");
  EXPECT_EQ(single_quoted_content("a'b\"c\\\x01"), R"(a\u0027b\"c\\\u0001)");
  EXPECT_EQ(single_quoted_content("\xFF"), R"(\ufffd)");
}

}  // namespace
}  // namespace tevara
