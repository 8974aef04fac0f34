// The web-view shell on GTK 3 and WebKitGTK 4.1.
//
// Assets and commands share the custom URI scheme of the asset origin; the
// shell core answers them (route_page_request). The page interface's invoke()
// posts every call to the command address. The caller of a command is what
// the engine puts in that very request about the document that made it (see
// page_caller): pages can neither forge it nor point it at another origin,
// and a request without it (a call whose page suppressed its referrer) has no
// proven caller and is refused by the permission rule like any other remote
// page. The decision is taken before the command runs and before its body is
// read; it does not rely on the engine's cross-origin blocking, which stops a
// remote page from reading an answer but not from sending the request.
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <utility>
#include <vector>

#include "lib/ascii.h"
#include "platform/linux/navigation_guard/protocol.h"
#include "platform/shell_core.h"
#include "platform/single_instance.h"
#include "platform/webview.h"

// The window icons, compiled in from icons/ (platform.cmake).
extern "C" void tevara_icons_register_resource(void);

#ifndef TEVARA_NAVIGATION_GUARD_DIR
#error "TEVARA_NAVIGATION_GUARD_DIR is set in src/platform/linux/platform.cmake"
#endif

namespace tevara::platform {
namespace {

// What a window shows when its pages' processes run without the navigation
// guard: no page of another origin is shown then.
constexpr char kGuardMissingMessage[] =
    "تعذّر تحميل حارس التنقّل المرفق مع تيفارا، لذلك لن تُفتح صفحات الخادم.\n"
    "أعد تثبيت تيفارا، ثم أرسل هذه الرسالة لفريق تيفارا إن تكررت.";

// The navigation guard's folder: web-extensions/ beside the executable in a
// build folder, else the folder the package installs it in.
std::filesystem::path navigation_guard_folder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path beside = exe.parent_path() / navigation_guard::kFolder;
    if (std::filesystem::is_directory(beside, ec)) return beside;
  }
  return TEVARA_NAVIGATION_GUARD_DIR;
}

// Whether `folder` holds a loadable module at all (the engine says nothing
// when it finds none).
bool has_module(const std::filesystem::path& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".so" && entry.is_regular_file(ec)) return true;
  }
  return false;
}

// Whether the navigation guard runs in the pages' processes: unknown until
// it answers the shell's first navigation rule.
enum class GuardState { kUnknown, kLoaded, kMissing };

// The page interface's transport: a POST to the command address. The options
// travel in the query string so that the request stays a simple one (no
// preflight).
constexpr std::string_view kTransport = R"JS(  function send(command, body, headers) {
    var query = '';
    Object.keys(headers).forEach(function (name) {
      query += (query ? '&' : '?') + encodeURIComponent(name) + '=' +
               encodeURIComponent(headers[name]);
    });
    return request(commandUrl + encodeURIComponent(command) + query,
                   { method: 'POST', body: body, cache: 'no-store', credentials: 'omit' });
  }
)JS";

// Every window gets the application icon in each of its sizes.
void set_default_icons() {
  tevara_icons_register_resource();
  GList* icons = nullptr;
  for (const char* name : {"32x32.png", "128x128.png", "128x128@2x.png"}) {
    const std::string path = std::string("/app/tevara/desktop/icons/") + name;
    if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path.c_str(), nullptr)) {
      icons = g_list_append(icons, icon);
    }
  }
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
}

void finish(WebKitURISchemeRequest* request, const PageAnswer& answer) {
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                        answer.reason.c_str());
  // The engine takes the bare MIME type here; the charset goes in the header.
  const std::string_view content_type = answer.header("Content-Type");
  const std::string type(content_type.substr(0, content_type.find(';')));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

std::string read_body(WebKitURISchemeRequest* request, bool& too_large) {
  std::string body;
  too_large = false;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buffer[65536];
  for (;;) {
    gsize n = 0;
    if (!g_input_stream_read_all(stream, buffer, sizeof buffer, &n, nullptr, nullptr)) break;
    body.append(buffer, n);
    if (body.size() > kMaxCommandBody) {
      too_large = true;
      break;
    }
    if (n < sizeof buffer) break;
  }
  g_object_unref(stream);
  return body;
}

struct Window : WindowRecord {
  Window(const WindowConfig& config, AssetOrigin assets) : WindowRecord(config), assets(assets) {}
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  AssetOrigin assets;
  class GtkShell* shell = nullptr;
};

class GtkShell final : public Shell {
 public:
  GtkShell(ShellConfig config, std::unique_ptr<SingleInstance> instance)
      : config_(std::move(config)), instance_(std::move(instance)), states_(config_.state_folder) {}

  ~GtkShell() override {
    if (running_ == this) running_ = nullptr;
    for (const Held& held : held_) g_object_unref(held.decision);
    instance_.reset();
    if (context_) g_object_unref(context_);
  }

  Status init() {
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    set_default_icons();
    // The engine keeps its data under the identifier in the XDG data and
    // cache folders.
    g_set_prgname(config_.identifier.c_str());
    g_set_application_name(config_.identifier.c_str());
    context_ = webkit_web_context_new();
    running_ = this;
    // The navigation guard. Without it no page of another origin is shown.
    guard_folder_ = navigation_guard_folder();
    webkit_web_context_set_web_extensions_directory(context_, guard_folder_.c_str());
    // The guard writes the pages' console messages to stderr in a developer
    // build.
    webkit_web_context_set_web_extensions_initialization_user_data(
        context_, g_variant_new_boolean(config_.developer_tools));
    if (!has_module(guard_folder_)) guard_ = GuardState::kMissing;
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    const std::string scheme(config_.assets.scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(
        context_, scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) {
          static_cast<GtkShell*>(self)->on_scheme_request(request);
        },
        this, nullptr);
    instance_->on_handover([this] { restore_and_focus("main"); });
    return {};
  }

  Result<int> run(std::function<Status(Shell&)> setup) override {
    loop_ = g_main_loop_new(nullptr, FALSE);
    // A session that ends, or Ctrl+C in a terminal, closes the windows the
    // normal way so that their state is saved.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      g_unix_signal_add(
          signal,
          [](gpointer self) -> gboolean {
            static_cast<GtkShell*>(self)->close_all();
            return G_SOURCE_CONTINUE;
          },
          this);
    }
    Status set_up = setup(*this);
    if (!set_up.ok()) {
      g_main_loop_unref(loop_);
      loop_ = nullptr;
      return fail(set_up.error());
    }
    if (!windows_.empty()) g_main_loop_run(loop_);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    states_.save();
    return 0;
  }

  Status build_window(const WindowConfig& config) override {
    auto window = std::make_unique<Window>(config, config_.assets);
    window->shell = this;

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string page_interface =
        page_interface_script(kTransport, config_.assets, config_.page_info);
    for (const std::string* source : {&page_interface, &config.initialization_script}) {
      if (source->empty()) continue;
      WebKitUserScript* script =
          webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
    // WebKitGTK has no browser-process arguments: ShellConfig::browser_arguments
    // has no counterpart here.
    window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                "user-content-manager", content, nullptr));
    g_object_unref(content);

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window->window = GTK_WINDOW(widget);
    gtk_window_set_title(window->window, config.title.c_str());
    gtk_window_set_role(window->window, config.label.c_str());
    gtk_window_set_default_size(window->window, config.width, config.height);
    if (config.min_width > 0 || config.min_height > 0) {
      GdkGeometry hints{};
      hints.min_width = config.min_width;
      hints.min_height = config.min_height;
      gtk_window_set_geometry_hints(window->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(window->view));

    const WindowStart start = window_start(config, states_.states());
    window->state = start.state;
    bool show = true;
    if (start.restored) {
      const WindowState& s = start.state;
      gtk_window_set_default_size(window->window, s.width, s.height);
      gtk_window_move(window->window, s.x, s.y);
      gtk_window_set_decorated(window->window, s.decorated);
      if (s.maximized) gtk_window_maximize(window->window);
      if (s.fullscreen) gtk_window_fullscreen(window->window);
      show = s.visible;
    }
    if (start.centered) gtk_window_set_position(window->window, GTK_WIN_POS_CENTER);

    Window* raw = window.get();
    if (config_.developer_tools) add_developer_tools(raw);
    g_signal_connect(window->view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), raw);
    g_signal_connect(window->view, "load-failed", G_CALLBACK(&GtkShell::on_load_failed), raw);
    g_signal_connect(widget, "configure-event", G_CALLBACK(&GtkShell::on_configure), raw);
    g_signal_connect(widget, "window-state-event", G_CALLBACK(&GtkShell::on_window_state), raw);
    g_signal_connect(widget, "delete-event", G_CALLBACK(&GtkShell::on_delete), raw);
    g_signal_connect(widget, "destroy", G_CALLBACK(&GtkShell::on_destroy), this);
    windows_.push_back(std::move(window));

    send_navigation_rule(raw);
    webkit_web_view_load_uri(raw->view, config.url.c_str());
    gtk_widget_show(GTK_WIDGET(raw->view));
    if (show) gtk_window_present(raw->window);
    if (guard_ == GuardState::kMissing) report_missing_guard();
    return {};
  }

  void restore_and_focus(std::string_view label) override {
    Window* window = find_window(label);
    if (!window) return;
    gtk_window_deiconify(window->window);
    gtk_window_present(window->window);
  }

  Status spawn(std::function<void()> task) override { return start_thread(std::move(task)); }

  void post(std::function<void()> task) override { post_to_main(std::move(task)); }

  // Runs `task` on the main thread; needs no shell, so a command that ends
  // while the shell is going away still finishes cleanly.
  static void post_to_main(std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

 private:
  Window* find_window(std::string_view label) {
    for (auto& window : windows_) {
      if (window->label() == label) return window.get();
    }
    return nullptr;
  }

  Window* find_window(WebKitWebView* view) {
    for (auto& window : windows_) {
      if (window->view == view) return window.get();
    }
    return nullptr;
  }

  void close_all() {
    for (auto& window : windows_) gtk_window_close(window->window);
  }

  static gboolean on_configure(GtkWidget*, GdkEvent*, Window* window) {
    // Size and position are those of the normal (not maximized) window.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window->window));
    const GdkWindowState flags = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
    if (!(flags & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))) {
      gtk_window_get_size(window->window, &window->state.width, &window->state.height);
      gtk_window_get_position(window->window, &window->state.x, &window->state.y);
    }
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, Window* window) {
    window->state.maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    window->state.fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    return FALSE;
  }

  static gboolean on_delete(GtkWidget* widget, GdkEvent*, Window* window) {
    window->state.visible = gtk_widget_get_visible(widget);
    window->state.decorated = gtk_window_get_decorated(window->window);
    return FALSE;
  }

  static void on_destroy(GtkWidget* widget, GtkShell* shell) {
    for (auto it = shell->windows_.begin(); it != shell->windows_.end(); ++it) {
      if (GTK_WIDGET((*it)->window) != widget) continue;
      shell->drop_held((*it).get());
      shell->states_.remember((*it)->label(), (*it)->state);
      shell->windows_.erase(it);
      break;
    }
    if (shell->windows_.empty() && shell->loop_) g_main_loop_quit(shell->loop_);
  }

  // Hands the page the inputs of the navigation rule for its navigation
  // guard (navigation_guard/guard.cpp). Sent before every answer to a
  // navigation, and so ahead of the navigation's request on the way to the
  // page's process.
  // The guard's answer tells whether it runs in the page's process.
  static void send_navigation_rule(Window* window) {
    if (!window->has_policy()) return;
    const std::optional<std::string> origin = window->allowed_origin();
    const std::string scheme(window->assets.scheme);
    const std::string host(window->assets.host);
    GVariant* parameters = g_variant_new(navigation_guard::kRuleType, scheme.c_str(), host.c_str(),
                                         origin ? origin->c_str() : nullptr);
    webkit_web_view_send_message_to_page(
        window->view, webkit_user_message_new(navigation_guard::kRuleMessage, parameters), nullptr,
        &GtkShell::on_rule_answer, nullptr);
  }

  static void on_rule_answer(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    WebKitUserMessage* answer =
        webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (answer) {
      g_object_unref(answer);
      if (running_) running_->guard_answered(true);
      return;
    }
    // Other errors (a page or process that went away) tell nothing.
    const bool unhandled =
        g_error_matches(error, WEBKIT_USER_MESSAGE_ERROR, WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE);
    g_error_free(error);
    if (unhandled && running_) running_->guard_answered(false);
  }

  void guard_answered(bool loaded) {
    if (guard_ != GuardState::kUnknown) return;
    guard_ = loaded ? GuardState::kLoaded : GuardState::kMissing;
    if (!loaded) report_missing_guard();
    std::vector<Held> held;
    held.swap(held_);
    for (const Held& h : held) {
      if (loaded) {
        on_decide_policy(h.window->view, h.decision, WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION,
                         h.window);
      } else {
        webkit_policy_decision_ignore(h.decision);
      }
      g_object_unref(h.decision);
    }
  }

  // Said once, on the terminal and in a dialog over the window.
  void report_missing_guard() {
    if (guard_reported_) return;
    guard_reported_ = true;
    std::cerr << "tevara-desktop: the navigation guard could not be loaded from "
              << guard_folder_.string() << "; pages of other origins are not shown\n";
    GtkWindow* parent = windows_.empty() ? nullptr : windows_.front()->window;
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                               GTK_BUTTONS_OK, "%s", kGuardMissingMessage);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             guard_folder_.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
  }

  // A page of another origin is shown only with the guard in place.
  static bool needs_guard(const Window* window, const char* uri) {
    return uri == nullptr || !window->assets.is_origin_of(std::string_view(uri));
  }

  void hold(Window* window, WebKitPolicyDecision* decision) {
    held_.push_back({window, WEBKIT_POLICY_DECISION(g_object_ref(decision))});
  }

  void drop_held(Window* window) {
    std::erase_if(held_, [window](const Held& h) {
      if (h.window != window) return false;
      webkit_policy_decision_ignore(h.decision);
      g_object_unref(h.decision);
      return true;
    });
  }

  // The navigation policy decides for the main frame. WebKitGTK asks
  // "decide-policy" about the navigation actions of every frame without
  // saying which frame is meant. So:
  //  - at the navigation action (any frame), what the policy refuses is
  //    refused, and a followed link that belongs elsewhere is handed to the
  //    opener at once (a link in a frame too: the user asked to follow it);
  //  - the rest goes on, and the navigation guard in the page's web process
  //    (navigation_guard/guard.cpp) turns the main frame's request, before it
  //    is sent, to the shell's stop address when the same rule does not
  //    allow its address; that load fails, the window stays on its page, and
  //    the failure hands an address that belongs elsewhere to the opener;
  //  - should a main frame's answer arrive for an address that the policy
  //    does not allow (a page that the guard has not reached yet), it is
  //    dropped before anything of it is shown, in the same way.
  // Frames inside an allowed page are that page's business.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, Window* window) {
    if (!window->has_policy()) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      send_navigation_rule(window);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const NavigationDecision verdict = window->classify(uri);
      const bool link = webkit_navigation_action_get_navigation_type(action) ==
                        WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
      if (verdict == NavigationDecision::kAllow && needs_guard(window, uri)) {
        if (window->shell->guard_ == GuardState::kUnknown) {
          window->shell->hold(window, decision);
          return TRUE;
        }
        if (window->shell->guard_ == GuardState::kMissing) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
      }
      if (verdict == NavigationDecision::kRefuse) {
        webkit_policy_decision_ignore(decision);
      } else if (verdict == NavigationDecision::kOpenExternally && link) {
        webkit_policy_decision_ignore(decision);
        window->open_elsewhere(uri);
      } else {
        webkit_policy_decision_use(decision);
      }
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri =
          webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (window->admit(uri) &&
          (!needs_guard(window, uri) || window->shell->guard_ == GuardState::kLoaded)) {
        return FALSE;
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;  // new windows: the engine's default treatment
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                 Window* window) {
    if (!window->has_policy() || !uri) return FALSE;
    // A navigation that the navigation guard stopped: its own address.
    const std::string stop = window->assets.address(std::string(navigation_guard::kStopPath) + "?");
    if (std::string_view(uri).starts_with(stop)) {
      char* address = g_uri_unescape_string(uri + stop.size(), nullptr);
      if (address && window->classify(address) == NavigationDecision::kOpenExternally) {
        window->open_elsewhere(address);
      }
      g_free(address);
      return TRUE;
    }
    const NavigationDecision verdict = window->classify(uri);
    if (verdict == NavigationDecision::kAllow) return send_back(window, uri, error);
    if (verdict == NavigationDecision::kOpenExternally &&
        !g_error_matches(error, WEBKIT_POLICY_ERROR,
                         WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
      window->open_elsewhere(uri);
    }
    return TRUE;  // no error page: the window stays on its page
  }

  // A developer build: the engine's inspector (the context menu's "Inspect
  // Element", F12, Ctrl+Shift+I) and a reload key (F5, Ctrl+R).
  static void add_developer_tools(Window* window) {
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(window->view), TRUE);
    g_signal_connect(
        GTK_WIDGET(window->window), "key-press-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, Window* target) -> gboolean {
          const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
          const guint key = gdk_keyval_to_lower(event->keyval);
          if (event->keyval == GDK_KEY_F5 || (mods == GDK_CONTROL_MASK && key == GDK_KEY_r)) {
            webkit_web_view_reload(target->view);
            return TRUE;
          }
          if (event->keyval == GDK_KEY_F12 ||
              (mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && key == GDK_KEY_i)) {
            webkit_web_inspector_show(webkit_web_view_get_inspector(target->view));
            return TRUE;
          }
          return FALSE;
        }),
        window);
  }

  // A main-frame load of the server that failed for want of the network
  // goes back to the start page, never to the engine's error page; a
  // cancellation (a stop, a policy's refusal, a download) is no failure.
  static gboolean send_back(Window* window, const char* uri, GError* error) {
    if (!error || error->domain == WEBKIT_POLICY_ERROR ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      return FALSE;
    }
    std::optional<std::string> back = window->sent_back_address(uri);
    if (!back) return FALSE;  // the engine's error page
    // Loaded once this signal has run its course.
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_ref(window->view));
    post_to_main([view, address = std::move(*back)] {
      webkit_web_view_load_uri(view, address.c_str());
      g_object_unref(view);
    });
    return TRUE;
  }

  void on_scheme_request(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const std::string stop = config_.assets.address(navigation_guard::kStopPath);
    if (uri && (std::string_view(uri) == stop || std::string_view(uri).starts_with(stop + "?"))) {
      // Fails, so that a stopped navigation leaves the window on its page.
      GError* error = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED,
                                          "navigation stopped");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    Window* window = find_window(webkit_uri_scheme_request_get_web_view(request));
    PageRequest page_request{
        .method = method ? method : "GET",
        .address = uri ? uri : "",
        .window_label = window ? window->label() : "",
        .headers = {},
    };
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      soup_message_headers_foreach(
          headers,
          [](const char* name, const char* value, gpointer out) {
            static_cast<CallHeaders*>(out)->emplace(ascii_lowercase(name), value);
          },
          &page_request.headers);
    }
    PageRoute route = route_page_request(page_request, config_);
    if (route.kind != PageRoute::Kind::kCommand) return finish(request, route.answer);

    auto call = std::make_shared<CommandCall>(std::move(route.call));
    bool too_large = false;
    call->body = read_body(request, too_large);
    if (too_large) return finish(request, body_too_large_answer());

    g_object_ref(request);
    Status started = spawn([run = config_.run_command, call, request] {
      CommandReply reply = run(*call);
      post_to_main([request, reply = std::move(reply)] {
        finish(request, command_answer(reply));
        g_object_unref(request);
      });
    });
    if (!started) {
      finish(request, command_answer(Error{started.error()}));
      g_object_unref(request);
    }
  }

  ShellConfig config_;
  std::unique_ptr<SingleInstance> instance_;
  WebKitWebContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::vector<std::unique_ptr<Window>> windows_;
  WindowStateFile states_;
  std::filesystem::path guard_folder_;
  GuardState guard_ = GuardState::kUnknown;
  bool guard_reported_ = false;
  // Navigations of other origins that wait for the guard's first answer.
  struct Held {
    Window* window;
    WebKitPolicyDecision* decision;
  };
  std::vector<Held> held_;
  // The shell whose pages answer (engine callbacks may outlive it).
  static inline GtkShell* running_ = nullptr;
};

}  // namespace

Result<Shell::Built> Shell::create(ShellConfig config) {
  std::filesystem::path fallback;
  if (config.state_folder) {
    fallback = *config.state_folder;
  } else {
    std::error_code ec;
    fallback = std::filesystem::temp_directory_path(ec);
    if (ec) return fail("could not find a folder for the instance lock: " + ec.message());
  }
  auto instance = SingleInstance::acquire(config.identifier, fallback);
  if (!instance) return fail(instance.error());
  const SecondStart second = second_start_of((*instance)->role());
  if (second != SecondStart::kNone) return Built{.shell = nullptr, .second_start = second};
  auto shell = std::make_unique<GtkShell>(std::move(config), std::move(instance.value()));
  if (Status ready = shell->init(); !ready.ok()) return fail(ready.error());
  return Built{.shell = std::move(shell), .second_start = SecondStart::kNone};
}

}  // namespace tevara::platform
