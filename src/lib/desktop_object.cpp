#include "lib/desktop_object.h"

#include <array>

#include "lib/manifest.h"
#include "lib/script_string.h"

namespace tevara {
namespace {

constexpr std::string_view kBridgeFormat =
    ", bridge: Object.freeze({ url: 'http://127.0.0.1:{}', token: '{}' })";
constexpr std::string_view kScriptFormat =
    "Object.defineProperty(window, '__TEVARA_DESKTOP__', { value: Object.freeze({ platform: '{}', "
    "env: '{}', version: '{}'{} }), configurable: false });";

// Replaces each "{}" of `format` by the next value, in order. The values
// stand inside single-quoted script strings and are escaped for them; the
// last value of the whole script, the bridge member, is script text already.
template <std::size_t N>
std::string fill(std::string_view format, const std::array<std::string_view, N>& values,
                 std::size_t escaped = N) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}' && next < N) {
      out += next < escaped ? single_quoted_content(values[next]) : std::string(values[next]);
      ++next;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

// The start page is the address before its query.
constexpr std::string_view kSupportKeyFormat =
    "(function () { var to = '{}'; var page = to.split('?')[0];"
    " if (location.href.split('?')[0].split('#')[0] === page) return;"
    " window.addEventListener('keydown', function (e) {"
    " if (e.ctrlKey && e.shiftKey && !e.altKey && !e.metaKey &&"
    " (e.key === 'F1' || e.keyCode === 112)) { e.preventDefault(); location.href = to; }"
    " }, true); })();";

}  // namespace

std::string support_key_script(std::string_view support_address) {
  return fill<1>(kSupportKeyFormat, {support_address});
}

std::string bridge_member(const std::optional<BridgeEndpoint>& bridge) {
  if (!bridge) return {};
  const std::string port = std::to_string(bridge->port);
  return fill<2>(kBridgeFormat, {port, bridge->token});
}

std::string desktop_object_script(std::string_view platform, std::string_view env,
                                  std::string_view version,
                                  const std::optional<BridgeEndpoint>& bridge) {
  const std::string member = bridge_member(bridge);
  return fill<4>(kScriptFormat, {platform, env, version, member}, /*escaped=*/3);
}

std::string_view desktop_platform() {
  return manifest().platform;
}

}  // namespace tevara
