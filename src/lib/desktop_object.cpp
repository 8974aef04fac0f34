#include "lib/desktop_object.h"

#include <array>

namespace tevara {
namespace {

constexpr std::string_view kBridgeFormat =
    ", bridge: Object.freeze({ url: 'http://127.0.0.1:{}', token: '{}' })";
constexpr std::string_view kScriptFormat =
    "Object.defineProperty(window, '__TEVARA_DESKTOP__', { value: Object.freeze({ platform: '{}', "
    "env: '{}', version: '{}'{} }), configurable: false });";

// Replaces each "{}" of `format` by the next value, in order.
template <std::size_t N>
std::string fill(std::string_view format, const std::array<std::string_view, N>& values) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}' && next < N) {
      out += values[next++];
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

}  // namespace

std::string bridge_member(const std::optional<BridgeEndpoint>& bridge) {
  if (!bridge) return {};
  const std::string port = std::to_string(bridge->port);
  return fill<2>(kBridgeFormat, {port, bridge->token});
}

std::string desktop_object_script(std::string_view platform, std::string_view env,
                                  std::string_view version,
                                  const std::optional<BridgeEndpoint>& bridge) {
  const std::string member = bridge_member(bridge);
  return fill<4>(kScriptFormat, {platform, env, version, member});
}

std::string_view desktop_platform() {
#ifdef _WIN32
  return "windows";
#else
  return "linux";
#endif
}

}  // namespace tevara
