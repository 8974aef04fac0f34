#include "lib/customer_display.h"

#include <algorithm>

#include "lib/strict_json.h"
#include "lib/url/url.h"

namespace tevara {
namespace {

const Screen* find_screen(std::span<const Screen> screens, std::string_view id) {
  const auto it =
      std::find_if(screens.begin(), screens.end(), [id](const Screen& s) { return s.id == id; });
  return it == screens.end() ? nullptr : &*it;
}

// The longest path taken: far more than a page names, far less than an
// engine refuses.
constexpr std::size_t kMaxPath = 2048;

}  // namespace

Result<Screen> choose_customer_screen(std::span<const Screen> screens,
                                      std::optional<std::string_view> requested,
                                      std::optional<std::string_view> remembered,
                                      std::optional<std::string_view> main_screen) {
  const auto is_main = [&](const Screen& s) { return main_screen && s.id == *main_screen; };
  const Screen* chosen = nullptr;
  if (requested) {
    chosen = find_screen(screens, *requested);
    if (!chosen) return fail(Code::screen_unknown);
  }
  const bool another =
      std::any_of(screens.begin(), screens.end(), [&](const Screen& s) { return !is_main(s); });
  if (!another || screens.size() < 2) return fail(Code::no_second_screen);
  if (chosen) {
    if (is_main(*chosen)) return fail(Code::screen_in_use);
    return *chosen;
  }
  if (remembered) {
    if (const Screen* last = find_screen(screens, *remembered); last && !is_main(*last)) {
      return *last;
    }
  }
  return *std::find_if(screens.begin(), screens.end(),
                       [&](const Screen& s) { return !is_main(s); });
}

Result<std::string> customer_address(std::string_view path,
                                     const std::optional<std::string>& allowed_origin) {
  if (!allowed_origin || path.empty() || path.size() > kMaxPath || path[0] != '/') {
    return fail(Code::path_refused);
  }
  // "//host" and "/\host" name another host to a URL parser.
  if (path.size() > 1 && (path[1] == '/' || path[1] == '\\')) return fail(Code::path_refused);
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '\\') return fail(Code::path_refused);
  }
  const std::optional<url::Url> address = url::parse(*allowed_origin + std::string(path));
  if (!address || address->origin() != *allowed_origin || !address->username().empty() ||
      !address->password().empty()) {
    return fail(Code::path_refused);
  }
  return address->href();
}

Result<std::string> display_state(std::string_view body) {
  if (body.size() > kMaxDisplayState) return fail(Code::state_too_large);
  std::optional<nlohmann::json> value = parse_strict_json(body);
  if (!value) return fail(Code::bad_request);
  return value->dump(-1, ' ', /*ensure_ascii=*/true);
}

std::string display_state_script(std::string_view state) {
  std::string script = "(function (state) {\n  if (window !== window.top) return;\n";
  script += "  window.dispatchEvent(new CustomEvent('";
  script += kDisplayStateEvent;
  script += "', { detail: state }));\n})(";
  script += state;
  script += ");";
  return script;
}

}  // namespace tevara
