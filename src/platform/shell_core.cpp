#include "platform/shell_core.h"

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "lib/event_log.h"
#include "lib/manifest.h"
#include "lib/page_caller.h"
#include "lib/url/encoding.h"
#include "lib/url/url.h"
#include "platform/settings_files.h"

namespace tevara::platform {

// ---- The page interface -------------------------------------------------------

namespace {

constexpr std::string_view kPageInterface = R"JS((function () {
  'use strict';
  if (window !== window.top || Object.prototype.hasOwnProperty.call(window, '__TEVARA__')) return;
  var info = @PAGE_INFO@;
  var commandUrl = @COMMAND_URL@;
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

std::string page_interface_script(std::string_view transport, const AssetOrigin& assets,
                                  std::string_view page_info) {
  std::string script(kPageInterface);
  // The transport goes in first: the values after it may hold any text.
  replace_once(script, "@TRANSPORT@", transport);
  replace_once(script, "@COMMAND_URL@", script_string(assets.address(kCommandPath)));
  const auto info = nlohmann::json::parse(page_info, nullptr, /*allow_exceptions=*/false);
  replace_once(script, "@PAGE_INFO@", info.is_object() ? info.dump() : "{}");
  return script;
}

// ---- Command calls ------------------------------------------------------------

Result<CommandCall> admit_call(CallRequest request, const PermissionRule& allow) {
  if (!allow) return fail(Code::system, "Command " + request.name + " not allowed by ACL");
  if (Status allowed = allow(request.name, request.window_label, request.caller); !allowed) {
    return allowed.error();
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

// ---- The local asset origin's answers --------------------------------------------

std::optional<std::string> command_from_path(std::string_view path) {
  if (!path.starts_with(kCommandPath) || path.size() == kCommandPath.size()) return std::nullopt;
  return url::to_well_formed_utf8(url::percent_decode(path.substr(kCommandPath.size())));
}

std::string_view PageAnswer::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

std::string PageAnswer::header_lines() const {
  std::string out;
  for (const auto& [key, value] : headers) {
    if (!out.empty()) out += "\r\n";
    out += key;
    out += ": ";
    out += value;
  }
  return out;
}

namespace {

constexpr std::string_view kText = "text/plain; charset=utf-8";

PageAnswer make_answer(int status, std::string_view reason, std::string_view content_type,
                       std::string body) {
  PageAnswer answer;
  answer.status = status;
  answer.reason = std::string(reason);
  answer.headers = {{"Content-Type", std::string(content_type)},
                    {"Cache-Control", "no-store"},
                    {"X-Content-Type-Options", "nosniff"}};
  answer.body = std::move(body);
  return answer;
}

PageRoute answered(PageAnswer answer) {
  PageRoute route;
  route.kind = PageRoute::Kind::kAnswer;
  route.answer = std::move(answer);
  return route;
}

PageAnswer not_found() {
  return make_answer(404, "Not Found", kText, "not found");
}

PageAnswer method_not_allowed(std::string_view allow) {
  PageAnswer answer = make_answer(405, "Method Not Allowed", kText, "method not allowed");
  answer.headers.emplace_back("Allow", std::string(allow));
  return answer;
}

PageRoute asset_route(std::string_view method, const std::string& path, const ShellConfig& config) {
  if (method != "GET" && method != "HEAD") return answered(method_not_allowed("GET, HEAD"));
  const Asset* asset = config.find_asset ? config.find_asset(url::percent_decode(path)) : nullptr;
  if (!asset) return answered(not_found());
  PageAnswer answer = make_answer(200, "OK", asset->mime_type, {});
  if (method == "GET") answer.body.assign(asset->bytes.begin(), asset->bytes.end());
  return answered(std::move(answer));
}

std::optional<std::string_view> find_header(const CallHeaders& headers, std::string_view name) {
  const auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return std::string_view(it->second);
}

PageRoute command_route(const PageRequest& request, const url::Url& address,
                        const ShellConfig& config) {
  const std::optional<std::string> name = command_from_path(address.pathname());
  if (!name) return answered(not_found());
  if (request.method != "POST") return answered(method_not_allowed("POST"));
  CallRequest call{
      .name = *name,
      .window_label = request.window_label,
      .caller = page_caller(find_header(request.headers, "origin"),
                            find_header(request.headers, "referer"), config.assets),
      .content_type = std::string(find_header(request.headers, "content-type").value_or("")),
      .headers = {},
  };
  // The options: the query string's fields first, then the request headers.
  const std::string search = address.search();
  for (auto& [field, value] :
       url::parse_form_urlencoded(std::string_view(search).substr(search.empty() ? 0 : 1))) {
    call.headers.emplace(std::move(field), std::move(value));
  }
  call.headers.insert(request.headers.begin(), request.headers.end());
  Result<CommandCall> admitted = admit_call(std::move(call), config.allow_command);
  if (!admitted.ok()) {
    PageAnswer refusal = make_answer(403, "Forbidden", kText, admitted.error().text());
    refusal.headers.emplace_back("Access-Control-Allow-Origin", "*");
    return answered(std::move(refusal));
  }
  PageRoute route;
  route.kind = PageRoute::Kind::kCommand;
  route.call = std::move(admitted.value());
  return route;
}

}  // namespace

PageRoute route_page_request(const PageRequest& request, const ShellConfig& config) {
  const AssetOrigin& assets = config.assets;
  const std::optional<url::Url> address = url::parse(request.address);
  if (!address || !assets.is_host_of(*address)) {
    return assets.has_own_scheme() ? answered(not_found()) : PageRoute{};
  }
  if (!assets.is_origin_of(*address)) return answered(not_found());
  const std::string path = address->pathname();
  if (path.starts_with(kCommandPath)) return command_route(request, *address, config);
  return asset_route(request.method, path, config);
}

PageAnswer command_answer(const CommandReply& reply) {
  if (reply.ok()) return make_answer(200, "OK", "application/json; charset=utf-8", reply.value());
  return make_answer(400, "Bad Request", kText, reply.error().text());
}

PageAnswer body_too_large_answer() {
  return make_answer(413, "Payload Too Large", kText, "payload_too_large");
}

// ---- Threads ------------------------------------------------------------------

SecondStart second_start_of(SingleInstance::Role role) {
  switch (role) {
    case SingleInstance::Role::kHandedOver:
      return SecondStart::kHandedOver;
    case SingleInstance::Role::kNotAnswering:
      return SecondStart::kNotAnswering;
    case SingleInstance::Role::kFirst:
    case SingleInstance::Role::kAlone:
      break;
  }
  return SecondStart::kNone;
}

Status start_thread(std::function<void()> task) {
  try {
    std::thread(std::move(task)).detach();
  } catch (const std::system_error& error) {
    return fail(Code::system, std::string("could not start a thread: ") + error.what());
  }
  return {};
}

// ---- Windows --------------------------------------------------------------------

WindowLifecycle::Next WindowLifecycle::window_gone(std::string_view label,
                                                   const std::vector<std::string>& open) {
  Next next;
  if (label == main_) main_gone_ = true;
  if (main_gone_) next.close = open;
  next.end_loop = main_gone_ && open.empty();
  return next;
}

WindowStart window_start(const WindowConfig& config, const WindowStates& saved) {
  WindowStart start;
  if (config.screen) {
    const Screen& screen = *config.screen;
    start.on_screen = true;
    start.state.x = screen.x;
    start.state.y = screen.y;
    start.state.width = config.fullscreen ? screen.width : config.width;
    start.state.height = config.fullscreen ? screen.height : config.height;
    start.state.decorated = !config.fullscreen;
    start.state.fullscreen = config.fullscreen;
    start.state.screen = screen.id;
    return start;
  }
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

std::string shell_objects_script(std::string_view script, const PageScope& scope) {
  std::string trusted = "[" + script_string(scope.assets.serialization());
  if (scope.allowed_origin) trusted += ", " + script_string(*scope.allowed_origin);
  trusted += "]";
  std::string out = "(function () {\n  if (window !== window.top || " + trusted +
                    ".indexOf(window.origin) < 0) return;\n";
  out += script;
  out += "\n})();";
  return out;
}

WindowRecord::WindowRecord(const WindowConfig& config)
    : WindowRecord(config, manifest().asset_origin, /*sees_input=*/false) {}

namespace {

std::uint64_t next_window_serial() {
  static std::atomic<std::uint64_t> serial{0};
  return ++serial;
}

}  // namespace

WindowRecord::WindowRecord(const WindowConfig& config, const AssetOrigin& assets, bool sees_input)
    : label_(config.label),
      min_width_(config.min_width),
      min_height_(config.min_height),
      takes_input_(config.takes_input),
      fullscreen_(config.fullscreen),
      page_interface_(config.page_interface),
      failed_load_(config.failed_load),
      serial_(next_window_serial()),
      navigation_policy_(config.navigation_policy),
      open_elsewhere_(config.open_elsewhere),
      allowed_origin_(config.allowed_origin),
      assets_(assets),
      gestures_(sees_input),
      first_url_(config.url) {}

NavigationDecision WindowRecord::classify(const char* address) const {
  if (!address) return NavigationDecision::kRefuse;
  if (!navigation_policy_) return NavigationDecision::kAllow;
  return navigation_policy_(address);
}

bool WindowRecord::admit(const char* address) const {
  const NavigationDecision verdict = classify(address);
  if (verdict == NavigationDecision::kOpenExternally) open_elsewhere(address);
  return verdict == NavigationDecision::kAllow;
}

void WindowRecord::open_elsewhere(std::string_view address) const {
  if (open_elsewhere_) open_elsewhere_(address);
}

std::optional<std::string> WindowRecord::allowed_origin() const {
  if (!allowed_origin_) return std::nullopt;
  return allowed_origin_();
}

PageScope WindowRecord::scope() const {
  return PageScope{.assets = assets_, .allowed_origin = allowed_origin()};
}

bool WindowRecord::scope_changed() {
  std::optional<std::string> now = allowed_origin();
  if (scripts_built_for_ && *scripts_built_for_ == now) return false;
  scripts_built_for_ = std::move(now);
  return true;
}

bool WindowRecord::admit_main_frame(const char* address, bool user_gesture, Initiator initiator) {
  if (address && !navigation_policy_) return true;
  const NavigationDecision verdict = classify(address);
  const NavigationStep step = main_frame_navigation(verdict, user_gesture, initiator);
  if (step == NavigationStep::kOpenInBrowser) {
    if (gestures_.admit(user_gesture)) {
      open_elsewhere(address);
    } else {
      log_refused("the window's navigation", address,
                  "another site's, and this click opened the browser already");
    }
  } else if (step == NavigationStep::kStay) {
    log_refused("the window's navigation", address,
                initiator == Initiator::kStranger ? "a stranger's document asked for it"
                                                  : refusal_reason(verdict));
  }
  return step == NavigationStep::kLoad;
}

bool WindowRecord::admit_frame(const char* address) const {
  const NavigationDecision verdict = classify(address);
  if (frame_navigation(verdict) == NavigationStep::kLoad) return true;
  log_refused("a frame's navigation", address, refusal_reason(verdict));
  return false;
}

void WindowRecord::request_new_window(const char* address, bool user_gesture) {
  if (!address) return;
  if (new_window(address, user_gesture, scope()) == NavigationStep::kOpenInBrowser &&
      gestures_.admit(user_gesture)) {
    open_elsewhere(address);
    return;
  }
  log_refused("a new window", address,
              user_gesture ? "not an address for the browser" : "not a user's click");
}

bool WindowRecord::gets_shell_objects(std::string_view document_origin, bool top_level) const {
  return tevara::gets_shell_objects(document_origin, top_level, scope());
}

bool WindowRecord::shows_script_dialog(std::string_view document_origin, bool top_level) const {
  return tevara::shows_script_dialog(document_origin, top_level, scope());
}

bool WindowRecord::shows_engine_ui(EngineUi ui, std::string_view document_origin,
                                   bool top_level) const {
  return tevara::shows_engine_ui(ui, document_origin, top_level, scope());
}

PermissionAnswer WindowRecord::permission(std::string_view requesting_origin,
                                          PermissionKind kind) const {
  return tevara::permission(requesting_origin, kind, scope());
}

std::optional<std::string> WindowRecord::sent_back_address(const char* failed) const {
  if (!failed) return std::nullopt;
  std::optional<std::string> back = tevara::sent_back_address(failed, allowed_origin(), first_url_);
  if (back) {
    log_event("window", "the server's page " + address_for_log(failed) +
                            " could not be loaded; the window goes back to the start page");
  }
  return back;
}

// Why the policy's verdict keeps the window where it is.
std::string_view WindowRecord::refusal_reason(NavigationDecision verdict) {
  switch (verdict) {
    case NavigationDecision::kRefuse:
      return "not an address this window loads";
    case NavigationDecision::kOpenExternally:
      return "another site's, and not a user's click";
    case NavigationDecision::kAllow:
      break;
  }
  return "refused";
}

void WindowRecord::log_refused(std::string_view what, const char* address, std::string_view why) {
  log_event("window",
            std::string(what) + " to " + address_for_log(address ? address : "") +
                " refused: " + std::string(why),
            "window-refused");
}

std::optional<WindowRecord::AfterFailure> WindowRecord::after_failed_load(
    const char* failed) const {
  if (failed_load_ == FailedLoad::kSendBack) {
    std::optional<std::string> back = sent_back_address(failed);
    if (!back) return std::nullopt;
    return AfterFailure{std::move(*back), 0};
  }
  // A failed load of the shop's: its own page again, a while later.
  if (!failed) return std::nullopt;
  const std::optional<std::string> allowed = allowed_origin();
  const std::optional<url::Url> address = url::parse(failed);
  if (!allowed || !address || address->origin() != *allowed) return std::nullopt;
  return AfterFailure{first_url_, kRetryDelayMs};
}

std::optional<std::string> WindowRecord::state_script(std::string_view document_origin) const {
  if (!state_ || owner_of(document_origin, scope()) != DocumentOwner::kShop) return std::nullopt;
  return display_state_script(*state_);
}

std::optional<std::string> WindowStateFile::screen(std::string_view label) const {
  const auto it = states_.find(label);
  if (it == states_.end() || it->second.screen.empty()) return std::nullopt;
  return it->second.screen;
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
  (void)write_file_atomically(files, path_, serialize_window_states(states_));
}

}  // namespace tevara::platform
