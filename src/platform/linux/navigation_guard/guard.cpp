// The navigation guard: a WebKitGTK web extension, loaded into each of the
// engine's web processes, where a page's requests are sent.
//
// In the shell's process WebKitGTK asks about a navigation without saying
// which frame navigates, so a main-frame navigation that a script starts
// (rather than a followed link) cannot be told there from a frame's and
// would reach its server before the shell could stop it. Here, just before
// the request of the main frame's document would leave, the navigation rule
// (lib/navigation.h) decides with the inputs that the shell sent to the page
// (protocol.h): a request that it does not allow is not sent; it goes to the
// shell's stop address instead, where the load fails and the shell hands an
// address that belongs elsewhere to the default browser. Frames inside the page and the page's own
// requests are left to the engine.
//
// The script dialogs and permission requests of a document that may not
// show a dialog (lib/page_rules.h: any frame, and a top-level document of a
// stranger) are answered here at once, as its window object is made, and the
// engine's other UI is taken from the documents that may not have it
// (engine_ui_script: print(), the pickers, the context menu, full screen
// ...): the shell's process, where WebKitGTK asks for dialogs, permissions,
// printing and pickers, is not told which document asks. Each document also
// reports the user's presses in it, from a script world of the guard's own
// that the page cannot see; the shell hears of them too.
#include <webkit2/webkit-web-extension.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "lib/navigation.h"
#include "lib/page_caller.h"
#include "lib/page_rules.h"
#include "platform/linux/navigation_guard/asking_headers.h"
#include "platform/linux/navigation_guard/protocol.h"

namespace {

using tevara::NavigationDecision;
namespace protocol = tevara::platform::navigation_guard;
using Clock = std::chrono::steady_clock;

constexpr char kRuleKey[] = "tevara-navigation-rule";
constexpr char kPageKey[] = "tevara-page-state";

// The asset origin, from the shell's start data.
std::string g_asset_scheme;
std::string g_asset_host;
WebKitWebExtension* g_extension = nullptr;
// The guard's own script world, where each document reports the user's
// presses: the page's scripts do not see it.
WebKitScriptWorld* g_input_world = nullptr;

// Fixed on a document's window and objects, so that its scripts cannot put
// the engine's back.
constexpr char kFix[] = R"JS(function fix(object, name, value) {
  if (!object) return;
  try {
    Object.defineProperty(object, name, { value: value, writable: false, configurable: false,
                                          enumerable: true });
  } catch (e) {}
}
)JS";

// A document that may not show dialogs: alert, confirm and prompt answered
// at once (alert dismissed, confirm false, prompt null). (The engine itself
// asks nobody about a frame's beforeunload.)
constexpr char kSilentDialogs[] = R"JS(fix(window, 'alert', function () {});
fix(window, 'confirm', function () { return false; });
fix(window, 'prompt', function () { return null; });
)JS";

// A document whose permission requests are denied: each answered at once
// without a prompt (WebKitGTK asks the shell with the top-level document's
// origin, whichever frame asks).
constexpr char kDeniedPermissions[] = R"JS(if (window.Notification) {
  fix(window.Notification, 'requestPermission', function (callback) {
    if (typeof callback === 'function') callback('denied');
    return Promise.resolve('denied');
  });
}
fix(navigator.permissions, 'query', function () {
  return Promise.resolve(Object.freeze({ state: 'denied', onchange: null }));
});
function refuse(success, failure) {
  if (typeof failure === 'function') {
    setTimeout(function () { failure({ code: 1, message: 'User denied Geolocation' }); }, 0);
  }
  return 0;
}
fix(navigator.geolocation, 'getCurrentPosition', refuse);
fix(navigator.geolocation, 'watchPosition', refuse);
function denied() {
  return Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));
}
fix(navigator.mediaDevices, 'getUserMedia', denied);
fix(navigator.mediaDevices, 'getDisplayMedia', denied);
)JS";

struct Rule {
  std::string asset_scheme;
  std::string asset_host;
  std::optional<std::string> allowed_origin;
};

// What the guard knows of a page besides its rule.
struct PageState {
  // The address the shell loads itself next in the main frame.
  std::optional<std::string> own;
  // Whose document the user last pressed in, and when.
  std::optional<tevara::DocumentOwner> last_input;
  Clock::time_point input_at;
  // The origin of the main frame's document now ("" before its first).
  std::string shown;
};

PageState& page_state(WebKitWebPage* page) {
  auto* state = static_cast<PageState*>(g_object_get_data(G_OBJECT(page), kPageKey));
  if (!state) {
    state = new PageState();
    g_object_set_data_full(G_OBJECT(page), kPageKey, state,
                           [](gpointer data) { delete static_cast<PageState*>(data); });
  }
  return *state;
}

// The origin of the document that a frame shows now, as its window tells.
std::string document_origin(WebKitFrame* frame, WebKitScriptWorld* world) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* origin = jsc_context_evaluate(context, "window.origin", -1);
  char* text = origin && jsc_value_is_string(origin) ? jsc_value_to_string(origin) : nullptr;
  std::string out = text ? text : "";
  g_free(text);
  if (origin) g_object_unref(origin);
  g_object_unref(context);
  return out;
}

// The main frame's document: the engine marks it "Sec-Fetch-Dest: document"
// (frames: "iframe") where it sends fetch metadata; elsewhere the page's
// address, which the engine moves to a main-frame navigation's address as it
// starts, is the address requested (before a redirect) or the one redirected
// from.
bool is_main_frame_document(WebKitWebPage* page, WebKitURIRequest* request,
                            WebKitURIResponse* redirected_from) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  if (const char* destination =
          headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr) {
    return std::strcmp(destination, "document") == 0;
  }
  const char* page_address = webkit_web_page_get_uri(page);
  const char* navigated = redirected_from ? webkit_uri_response_get_uri(redirected_from)
                                          : webkit_uri_request_get_uri(request);
  return page_address && navigated && std::strcmp(page_address, navigated) == 0;
}

// Who asked for the main frame's request of `address`: the request's own
// headers, the document the window shows now (the navigation has not
// replaced it yet), the user's last press and the shell's own load.
tevara::Initiator asked_by(WebKitWebPage* page, WebKitURIRequest* request, const char* address,
                           const tevara::PageScope& scope) {
  PageState& state = page_state(page);
  const protocol::AskingHeaders headers = protocol::asking_headers(request);
  tevara::RequestEvidence evidence;
  if (headers.referrer) evidence.referrer = *headers.referrer;
  if (headers.fetch_site) evidence.fetch_site = *headers.fetch_site;
  evidence.current_document = state.shown;
  if (state.last_input && Clock::now() - state.input_at < tevara::kInputLifetime) {
    evidence.last_input = state.last_input;
  }
  evidence.shells_own = state.own && *state.own == address;
  if (evidence.shells_own) state.own.reset();
  return tevara::request_initiator(address, evidence, scope);
}

// Cancelling the request would leave the frame on an empty document; the
// shell's stop (or refused) address fails the load instead, and the page
// stays.
void send_to_shell(WebKitURIRequest* request, const tevara::AssetOrigin& assets, const char* path,
                   const char* address) {
  char* escaped = g_uri_escape_string(address, nullptr, FALSE);
  const std::string stop = assets.address(std::string(path) + "?" + escaped);
  g_free(escaped);
  webkit_uri_request_set_uri(request, stop.c_str());
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected_from, gpointer) {
  const auto* rule = static_cast<const Rule*>(g_object_get_data(G_OBJECT(page), kRuleKey));
  // Until the shell's first message the page has no rule: its own checks
  // (when the answer arrives) apply.
  if (!rule || !is_main_frame_document(page, request, redirected_from)) return FALSE;
  const char* address = webkit_uri_request_get_uri(request);
  if (!address) return FALSE;
  const tevara::AssetOrigin assets{.scheme = rule->asset_scheme, .host = rule->asset_host};
  const tevara::PageScope scope{.assets = assets, .allowed_origin = rule->allowed_origin};
  // A redirect continues the navigation that its first request was asked for.
  if (!redirected_from && asked_by(page, request, address, scope) == tevara::Initiator::kStranger) {
    send_to_shell(request, assets, protocol::kRefusedPath, address);
    return FALSE;
  }
  if (tevara::decide_navigation(address, rule->allowed_origin, assets) ==
      NavigationDecision::kAllow) {
    return FALSE;
  }
  send_to_shell(request, assets, protocol::kStopPath, address);
  return FALSE;
}

gboolean on_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), protocol::kRuleMessage) != 0) {
    return FALSE;
  }
  GVariant* parameters = webkit_user_message_get_parameters(message);
  // The answer tells the shell that its guard runs in the page's process.
  webkit_user_message_send_reply(message, webkit_user_message_new(protocol::kRuleMessage, nullptr));
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kRuleType))) {
    return TRUE;
  }
  const char* scheme = nullptr;
  const char* host = nullptr;
  const char* origin = nullptr;
  const char* own = nullptr;
  g_variant_get(parameters, "(&s&sm&sm&s)", &scheme, &host, &origin, &own);
  auto* rule = new Rule{scheme, host, origin ? std::optional<std::string>(origin) : std::nullopt};
  g_object_set_data_full(G_OBJECT(page), kRuleKey, rule,
                         [](gpointer data) { delete static_cast<Rule*>(data); });
  // A rule without an address of the shell's leaves the one before in place:
  // the shell's load may not have reached its request yet.
  if (own) page_state(page).own = own;
  return TRUE;
}

// The user pressed in a document: kept for the page, and told to the shell.
struct InputSource {
  guint64 page;
  tevara::DocumentOwner owner;
};

void on_input(gpointer data) {
  const auto* source = static_cast<const InputSource*>(data);
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, source->page);
  if (!page) return;
  PageState& state = page_state(page);
  state.last_input = source->owner;
  state.input_at = Clock::now();
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(
          protocol::kInputMessage,
          g_variant_new(protocol::kInputType, static_cast<guint32>(source->owner))),
      nullptr, nullptr, nullptr);
}

constexpr char kListenForInput[] = R"JS((function (report) {
  ['pointerdown', 'mousedown', 'keydown', 'touchstart'].forEach(function (type) {
    window.addEventListener(type, function (event) { if (event.isTrusted) report(); }, true);
  });
}))JS";

void listen_for_input(WebKitWebPage* page, WebKitFrame* frame, tevara::DocumentOwner owner) {
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, g_input_world);
  JSCValue* report = jsc_value_new_function(
      context, nullptr, G_CALLBACK(on_input), new InputSource{webkit_web_page_get_id(page), owner},
      [](gpointer data) { delete static_cast<InputSource*>(data); }, G_TYPE_NONE, 0);
  JSCValue* listen = jsc_context_evaluate(context, kListenForInput, -1);
  if (listen && jsc_value_is_function(listen)) {
    JSCValue* done = jsc_value_function_call(listen, JSC_TYPE_VALUE, report, G_TYPE_NONE);
    if (done) g_object_unref(done);
  }
  if (listen) g_object_unref(listen);
  g_object_unref(report);
  g_object_unref(context);
}

// A document's window object is made: the document's own origin decides
// whether its dialogs may reach the shell and which of the engine's UI it
// keeps; its presses are reported from then on.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  const auto* rule = static_cast<const Rule*>(g_object_get_data(G_OBJECT(page), kRuleKey));
  tevara::PageScope scope{.assets = {.scheme = g_asset_scheme, .host = g_asset_host},
                          .allowed_origin = rule ? rule->allowed_origin : std::nullopt};
  const std::string origin = document_origin(frame, world);
  const bool main = webkit_frame_is_main_frame(frame);
  std::string script;
  if (!tevara::shows_script_dialog(origin, main, scope)) script += kSilentDialogs;
  if (tevara::permission(origin, tevara::PermissionKind::kOther, scope).state ==
      tevara::PermissionState::kDeny) {
    script += kDeniedPermissions;
  }
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!script.empty()) {
    const std::string whole = std::string("(function () {\n") + kFix + script + "})();";
    JSCValue* done = jsc_context_evaluate(context, whole.c_str(), -1);
    if (done) g_object_unref(done);
  }
  JSCValue* done = jsc_context_evaluate(context, tevara::engine_ui_script(scope).c_str(), -1);
  if (done) g_object_unref(done);
  g_object_unref(context);
  const tevara::DocumentOwner owner = tevara::owner_of(origin, scope);
  listen_for_input(page, frame, owner);
  if (!main) return;
  // A stranger's about:blank, which no request brought: the shell takes the
  // window back. (The main frame's first, empty document is nobody's.)
  PageState& state = page_state(page);
  const char* address = webkit_frame_get_uri(frame);
  if (!state.shown.empty() && owner == tevara::DocumentOwner::kStranger &&
      tevara::address_origin(address ? address : "", scope.assets).empty()) {
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(protocol::kStrangerDocumentMessage, nullptr), nullptr,
        nullptr, nullptr);
  }
  if (!state.shown.empty() || origin != "null") state.shown = origin;
}

// A developer build: every console message of the page, one line on the
// standard error stream that the engine's process shares with the shell.
void on_console_message(WebKitWebPage*, WebKitConsoleMessage* message, gpointer) {
  const char* source = webkit_console_message_get_source_id(message);
  const char* text = webkit_console_message_get_text(message);
  std::fprintf(stderr, "console: %s:%u: %s\n", source ? source : "",
               webkit_console_message_get_line(message), text ? text : "");
  std::fflush(stderr);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer console) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
  if (console)
    g_signal_connect(page, "console-message-sent", G_CALLBACK(on_console_message), nullptr);
}

}  // namespace

// The shell's start data (protocol::kStartType): the asset origin, and
// whether this is a developer build (the pages' console on stderr).
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, GVariant* start) {
  g_extension = extension;
  g_input_world = webkit_script_world_new_with_name("tevara-input");
  gboolean console = FALSE;
  if (start && g_variant_is_of_type(start, G_VARIANT_TYPE(protocol::kStartType))) {
    const char* scheme = nullptr;
    const char* host = nullptr;
    g_variant_get(start, "(&s&sb)", &scheme, &host, &console);
    g_asset_scheme = scheme;
    g_asset_host = host;
  }
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created),
                   console ? GINT_TO_POINTER(1) : nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
