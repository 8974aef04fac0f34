#include "platform/shell_core.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "lib/url/encoding.h"
#include "platform/settings_files.h"

namespace tevara::platform {

// ---- The page interface -------------------------------------------------------

namespace {

constexpr std::string_view kPageInterface = R"JS((function () {
  'use strict';
  if (window !== window.top || Object.prototype.hasOwnProperty.call(window, '__TEVARA__')) return;
  var info = @PAGE_INFO@;
  var originalFetch = window.fetch && window.fetch.bind(window);
  function isBytes(value) {
    return ArrayBuffer.isView(value) ||
           Object.prototype.toString.call(value) === '[object ArrayBuffer]';
  }
  function request(url, init) {
    return originalFetch(url, init).then(function (response) {
      return response.text().then(function (text) {
        if (response.ok) return text === '' ? null : JSON.parse(text);
        throw text;
      });
    }, function (error) { throw String(error && error.message || error); });
  }
@TRANSPORT@
  function invoke(command, args, options) {
    var headers = {};
    var given = options && options.headers;
    if (given) {
      Object.keys(given).forEach(function (name) {
        headers[String(name).toLowerCase()] = String(given[name]);
      });
    }
    var body = isBytes(args) ? args : JSON.stringify(args === undefined ? {} : args);
    return send(String(command), body, headers);
  }
  Object.defineProperty(window, '__TEVARA__', {
    value: Object.freeze({ invoke: invoke, info: Object.freeze(info) }),
    configurable: false, writable: false, enumerable: false
  });
})();)JS";

void replace_once(std::string& text, std::string_view key, std::string_view value) {
  if (const auto at = text.find(key); at != std::string::npos) text.replace(at, key.size(), value);
}

}  // namespace

std::string page_interface_script(std::string_view transport, std::string_view page_info) {
  std::string script(kPageInterface);
  // The transport goes in first: the page's info may hold any text.
  replace_once(script, "@TRANSPORT@", transport);
  const auto info = nlohmann::json::parse(page_info, nullptr, /*allow_exceptions=*/false);
  replace_once(script, "@PAGE_INFO@", info.is_object() ? info.dump() : "{}");
  return script;
}

std::string script_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
}

// ---- Command calls ------------------------------------------------------------

Result<CommandCall> admit_call(CallRequest request, const PermissionRule& allow) {
  if (!allow) return fail("Command " + request.name + " not allowed by ACL");
  if (Status allowed = allow(request.name, request.window_label, request.caller); !allowed) {
    return fail(allowed.error());
  }
  CommandCall call;
  call.name = std::move(request.name);
  call.window_label = std::move(request.window_label);
  call.caller = std::move(request.caller);
  call.content_type = std::move(request.content_type);
  call.header =
      [headers = std::move(request.headers)](std::string_view name) -> std::optional<std::string> {
    const auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  };
  return call;
}

std::optional<std::string> command_from_path(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix) || path.size() == prefix.size()) return std::nullopt;
  return url::to_well_formed_utf8(url::percent_decode(path.substr(prefix.size())));
}

// ---- Window state -------------------------------------------------------------

WindowStart window_start(const WindowConfig& config, const WindowStates& saved) {
  WindowStart start;
  if (const auto it = saved.find(config.label); it != saved.end()) {
    start.state = it->second;
    start.state.width = std::max(start.state.width, config.min_width);
    start.state.height = std::max(start.state.height, config.min_height);
    start.restored = true;
    return start;
  }
  start.state.width = config.width;
  start.state.height = config.height;
  start.centered = config.centered;
  return start;
}

namespace {

// UTF-8 text as a path on every system (a plain std::string would be read
// in the Windows code page there).
std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

}  // namespace

WindowStateFile::WindowStateFile(const std::optional<std::string>& folder) {
  if (!folder) return;
  path_ = utf8_path(*folder) / ".window-state.json";
  OsSettingsFiles files;
  if (std::optional<std::string> text = files.read_file(path_)) {
    states_ = parse_window_states(*text);
  }
}

void WindowStateFile::save() const {
  if (path_.empty() || states_.empty()) return;
  OsSettingsFiles files;
  std::filesystem::path temp = path_;
  temp += ".tmp";
  if (!files.create_directories(path_.parent_path()).ok()) return;
  if (!files.write_file(temp, serialize_window_states(states_)).ok()) return;
  (void)files.replace_file(temp, path_);
}

}  // namespace tevara::platform
