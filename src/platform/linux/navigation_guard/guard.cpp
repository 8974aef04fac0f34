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
// stranger) are answered here at once, as its window object is made: the
// shell's process, where WebKitGTK asks for dialogs and permissions, is not
// told which document asks.
#include <webkit2/webkit-web-extension.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "lib/navigation.h"
#include "lib/page_rules.h"
#include "platform/linux/navigation_guard/protocol.h"

namespace {

using tevara::NavigationDecision;
namespace protocol = tevara::platform::navigation_guard;

constexpr char kRuleKey[] = "tevara-navigation-rule";

// The asset origin, from the shell's start data.
std::string g_asset_scheme;
std::string g_asset_host;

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

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected_from, gpointer) {
  const auto* rule = static_cast<const Rule*>(g_object_get_data(G_OBJECT(page), kRuleKey));
  // Until the shell's first message the page has no rule: its own checks
  // (when the answer arrives) apply.
  if (!rule || !is_main_frame_document(page, request, redirected_from)) return FALSE;
  const char* address = webkit_uri_request_get_uri(request);
  if (!address) return FALSE;
  const tevara::AssetOrigin assets{.scheme = rule->asset_scheme, .host = rule->asset_host};
  if (tevara::decide_navigation(address, rule->allowed_origin, assets) ==
      NavigationDecision::kAllow) {
    return FALSE;
  }
  // Cancelling the request would leave the frame on an empty document; the
  // shell's stop address fails the load instead, and the page stays.
  char* escaped = g_uri_escape_string(address, nullptr, FALSE);
  const std::string stop = assets.address(std::string(protocol::kStopPath) + "?" + escaped);
  g_free(escaped);
  webkit_uri_request_set_uri(request, stop.c_str());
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
  g_variant_get(parameters, "(&s&sm&s)", &scheme, &host, &origin);
  auto* rule = new Rule{scheme, host, origin ? std::optional<std::string>(origin) : std::nullopt};
  g_object_set_data_full(G_OBJECT(page), kRuleKey, rule,
                         [](gpointer data) { delete static_cast<Rule*>(data); });
  return TRUE;
}

// A document's window object is made: the document's own origin decides
// whether its dialogs may reach the shell.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
  const auto* rule = static_cast<const Rule*>(g_object_get_data(G_OBJECT(page), kRuleKey));
  tevara::PageScope scope{.assets = {.scheme = g_asset_scheme, .host = g_asset_host},
                          .allowed_origin = rule ? rule->allowed_origin : std::nullopt};
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* origin = jsc_context_evaluate(context, "window.origin", -1);
  char* text = origin && jsc_value_is_string(origin) ? jsc_value_to_string(origin) : nullptr;
  const std::string document_origin = text ? text : "";
  std::string script;
  if (!tevara::shows_script_dialog(document_origin, webkit_frame_is_main_frame(frame), scope)) {
    script += kSilentDialogs;
  }
  if (tevara::permission(document_origin, tevara::PermissionKind::kOther, scope).state ==
      tevara::PermissionState::kDeny) {
    script += kDeniedPermissions;
  }
  if (!script.empty()) {
    const std::string whole = std::string("(function () {\n") + kFix + script + "})();";
    JSCValue* done = jsc_context_evaluate(context, whole.c_str(), -1);
    if (done) g_object_unref(done);
  }
  g_free(text);
  if (origin) g_object_unref(origin);
  g_object_unref(context);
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
