// The desktop object: the script that defines __TEVARA_DESKTOP__ at the start
// of every top-level document of the window, so the hosted application learns
// that it runs inside the shell and where the bridge listens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tevara {

struct BridgeEndpoint {
  std::uint16_t port;
  std::string token;  // 32 lower-case hexadecimal digits
};

// ", bridge: Object.freeze({ url: 'http://127.0.0.1:<port>', token: '<token>' })",
// or the empty text when the bridge does not listen.
std::string bridge_member(const std::optional<BridgeEndpoint>& bridge);

// The whole script. The values go in as single-quoted script strings, escaped
// (lib/script_string.h) although none of the shell's values needs it.
std::string desktop_object_script(std::string_view platform, std::string_view env,
                                  std::string_view version,
                                  const std::optional<BridgeEndpoint>& bridge);

// The support key, Ctrl+Shift+F1, in every top-level document of the window
// but the start page itself (which has the key of its own): it takes the
// window to `support_address`, the start page's support view, so that a
// cashier on the shop's page reaches it too. Runs after the desktop object.
std::string support_key_script(std::string_view support_address);

// "linux" or "windows": the system this build runs on.
std::string_view desktop_platform();

}  // namespace tevara
