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

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <utility>
#include <vector>

#include "lib/ascii.h"
#include "lib/event_log.h"
#include "lib/page_caller.h"
#include "lib/page_rules.h"
#include "platform/linux/navigation_guard/asking_headers.h"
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
  // GTK reports the window's input: the gesture gate sees it.
  Window(const WindowConfig& config, AssetOrigin assets)
      : WindowRecord(config, assets, /*sees_input=*/true), assets(assets) {}
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;  // the view's
  AssetOrigin assets;
  class GtkShell* shell = nullptr;
  std::string page_interface;         // the page interface script, unguarded
  std::string initialization_script;  // the configured script, unguarded
  // Addresses of the latest navigations that carried a user gesture: the
  // guard stops a main-frame navigation in the page's process, and the shell
  // learns of it when that load fails, without the gesture.
  std::vector<std::string> gestures;

  void remember_gesture(const char* address) {
    if (!address) return;
    if (gestures.size() >= 8) gestures.erase(gestures.begin());
    gestures.emplace_back(address);
  }
  bool take_gesture(std::string_view address) {
    const auto it = std::find(gestures.begin(), gestures.end(), address);
    if (it == gestures.end()) return false;
    gestures.erase(it);
    return true;
  }
  // The origin of the main frame's document, as far as its address tells.
  std::string main_frame_origin() const {
    const char* uri = webkit_web_view_get_uri(view);
    return uri ? address_origin(uri, assets) : std::string();
  }

  // Who asks for what the engine loads, as the rules take it
  // (request_initiator): the address the shell loads itself next, the
  // origin of the main frame's document since it was committed ("null" for
  // one without, "" before the first), and whose document the guard last
  // saw the user press in.
  std::optional<std::string> own_load;
  std::string shown;
  std::optional<DocumentOwner> last_input;
  std::chrono::steady_clock::time_point input_at;

  // Who asked for `request` of `address` (a main-frame navigation, a
  // frame's, a download), by what the request says.
  Initiator asked_by(const char* address, WebKitURIRequest* request) const {
    if (!address) return Initiator::kStranger;
    const navigation_guard::AskingHeaders headers = navigation_guard::asking_headers(request);
    RequestEvidence evidence;
    if (headers.referrer) evidence.referrer = *headers.referrer;
    if (headers.fetch_site) evidence.fetch_site = *headers.fetch_site;
    evidence.current_document = shown;
    if (last_input && std::chrono::steady_clock::now() - input_at < kInputLifetime) {
      evidence.last_input = last_input;
    }
    evidence.shells_own = own_load && *own_load == address;
    return request_initiator(address, evidence, scope());
  }

  // Loads `address` as the shell's own, which no page asked for.
  void load(const std::string& address) {
    own_load = address;
    webkit_web_view_load_uri(view, address.c_str());
  }
};

// The scripts of a window for its scope now: the desktop object and the page
// interface only where the rules let them go (shell_objects_script).
void install_scripts(Window* window) {
  WebKitUserContentManager* content = window->content;
  webkit_user_content_manager_remove_all_scripts(content);
  const PageScope scope = window->scope();
  for (const std::string* source : {&window->page_interface, &window->initialization_script}) {
    if (source->empty()) continue;
    const std::string guarded = shell_objects_script(*source, scope);
    WebKitUserScript* script =
        webkit_user_script_new(guarded.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
}

class GtkShell final : public Shell {
 public:
  GtkShell(ShellConfig config, std::unique_ptr<SingleInstance> instance)
      : config_(std::move(config)),
        instance_(std::move(instance)),
        states_(config_.state_folder),
        lifecycle_(config_.main_window) {}

  ~GtkShell() override {
    if (running_ == this) running_ = nullptr;
    for (const Held& held : held_) g_object_unref(held.decision);
    instance_.reset();
    if (context_) g_object_unref(context_);
  }

  Status init() {
    if (!gtk_init_check(nullptr, nullptr)) return fail(Code::system, "cannot open the display");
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
    // The guard knows the asset origin before any page's first rule, and
    // whether to write the pages' console messages to stderr (a developer
    // build).
    webkit_web_context_set_web_extensions_initialization_user_data(
        context_,
        g_variant_new(navigation_guard::kStartType, std::string(config_.assets.scheme).c_str(),
                      std::string(config_.assets.host).c_str(),
                      static_cast<gboolean>(config_.developer_tools)));
    g_signal_connect(context_, "download-started", G_CALLBACK(&GtkShell::on_download_started),
                     this);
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
    instance_->on_handover([this] { restore_and_focus(lifecycle_.handover_window()); });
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
      return set_up.error();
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
    window->content = content;
    if (config.page_interface) {
      window->page_interface = page_interface_script(kTransport, config_.assets, config_.page_info);
    }
    window->initialization_script = config.initialization_script;
    (void)window->scope_changed();
    install_scripts(window.get());
    // WebKitGTK has no browser-process arguments: ShellConfig::browser_arguments
    // has no counterpart here.
    window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                "user-content-manager", content, nullptr));
    g_object_unref(content);  // the view holds it
    // Pages are drawn without the GPU. With it, the engine's page process
    // sets up its GL compositor at its first drawing: on the start page, in
    // the middle of the shop's first load, which it held back by 150 ms
    // (a bare window pays the same after its first page has loaded).
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(window->view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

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
    if (start.on_screen) place_on_screen(window->window, start.state, *config.screen);
    if (!config.takes_input) {
      // Nothing of the keyboard or the mouse reaches the pages, and the
      // window never takes the focus from the one that has it.
      gtk_window_set_accept_focus(window->window, FALSE);
      gtk_window_set_focus_on_map(window->window, FALSE);
      gtk_window_set_skip_taskbar_hint(window->window, TRUE);
      gtk_widget_set_can_focus(GTK_WIDGET(window->view), FALSE);
      g_signal_connect(window->view, "event", G_CALLBACK(&GtkShell::on_refused_input), nullptr);
    }

    Window* raw = window.get();
    if (config_.developer_tools) add_developer_tools(raw);
    g_signal_connect(window->view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), raw);
    g_signal_connect(window->view, "load-failed", G_CALLBACK(&GtkShell::on_load_failed), raw);
    g_signal_connect(window->view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), raw);
    g_signal_connect(window->view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason) {
                       log_event("window",
                                 reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                     ? "the page's web process ended: it used too much memory"
                                     : "the page's web process ended: it crashed");
                     }),
                     nullptr);
    g_signal_connect(window->view, "user-message-received", G_CALLBACK(&GtkShell::on_guard_message),
                     raw);
    g_signal_connect(window->view, "create", G_CALLBACK(&GtkShell::on_create), raw);
    g_signal_connect(window->view, "event", G_CALLBACK(&GtkShell::on_input), raw);
    g_signal_connect(window->view, "script-dialog", G_CALLBACK(&GtkShell::on_script_dialog), raw);
    g_signal_connect(window->view, "permission-request", G_CALLBACK(&GtkShell::on_permission), raw);
    g_signal_connect(window->view, "query-permission-state",
                     G_CALLBACK(&GtkShell::on_permission_query), raw);
    g_signal_connect(widget, "configure-event", G_CALLBACK(&GtkShell::on_configure), raw);
    g_signal_connect(widget, "window-state-event", G_CALLBACK(&GtkShell::on_window_state), raw);
    g_signal_connect(widget, "delete-event", G_CALLBACK(&GtkShell::on_delete), raw);
    g_signal_connect(widget, "destroy", G_CALLBACK(&GtkShell::on_destroy), this);
    windows_.push_back(std::move(window));

    raw->own_load = config.url;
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

  bool has_window(std::string_view label) override { return find_window(label) != nullptr; }

  // At once, so that a window of the same label may follow it.
  void close_window(std::string_view label) override {
    Window* window = find_window(label);
    if (!window) return;
    window->state.visible = gtk_widget_get_visible(GTK_WIDGET(window->window));
    window->state.decorated = gtk_window_get_decorated(window->window);
    gtk_widget_destroy(GTK_WIDGET(window->window));
  }

  std::vector<Screen> screens() override {
    std::vector<Screen> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) {
        out.push_back(screen_of_monitor(monitor, i));
      }
    }
    return out;
  }

  std::optional<std::string> screen_of(std::string_view label) override {
    Window* window = find_window(label);
    GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window->window)) : nullptr;
    GdkDisplay* display = gdk_display_get_default();
    if (!gdk || !display) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      if (gdk_display_get_monitor(display, i) == monitor) return screen_of_monitor(monitor, i).id;
    }
    return std::nullopt;
  }

  std::optional<std::string> saved_screen(std::string_view label) override {
    if (Window* window = find_window(label); window && !window->state.screen.empty()) {
      return window->state.screen;
    }
    return states_.screen(label);
  }

  Status send_state(std::string_view label, std::string state) override {
    Window* window = find_window(label);
    if (!window) return fail(Code::system, "no window labelled " + std::string(label));
    window->set_state(std::move(state));
    if (!webkit_web_view_is_loading(window->view)) deliver_state(window);
    return {};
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

  // A monitor as the shell names it: its connector ("HDMI-1", "DUMMY1"),
  // which GDK gives as the model on X11, else its place in the list.
  static Screen screen_of_monitor(GdkMonitor* monitor, int index) {
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const char* model = gdk_monitor_get_model(monitor);
    return Screen{.id = model && *model ? model : "monitor-" + std::to_string(index + 1),
                  .primary = gdk_monitor_is_primary(monitor) != FALSE,
                  .x = area.x,
                  .y = area.y,
                  .width = area.width,
                  .height = area.height};
  }

  // Over the whole monitor, or at its corner: placed before the window is
  // shown, as a window manager's full-screen state would (and the window
  // asks for that state too, for a window manager that keeps one).
  static void place_on_screen(GtkWindow* window, const WindowState& state, const Screen& screen) {
    gtk_window_set_decorated(window, state.decorated);
    gtk_window_move(window, state.x, state.y);
    gtk_window_set_default_size(window, state.width, state.height);
    gtk_window_resize(window, state.width, state.height);
    if (!state.fullscreen) return;
    GdkDisplay* display = gdk_display_get_default();
    const int count = display ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < count; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      if (monitor && screen_of_monitor(monitor, i) == screen) {
        gtk_window_fullscreen_on_monitor(window, gtk_window_get_screen(window), i);
        return;
      }
    }
    gtk_window_fullscreen(window);
  }

  // The window's input while it takes none: swallowed before the page.
  static gboolean on_refused_input(GtkWidget*, GdkEvent* event, gpointer) {
    switch (event->type) {
      case GDK_BUTTON_PRESS:
      case GDK_2BUTTON_PRESS:
      case GDK_3BUTTON_PRESS:
      case GDK_BUTTON_RELEASE:
      case GDK_KEY_PRESS:
      case GDK_KEY_RELEASE:
      case GDK_SCROLL:
      case GDK_MOTION_NOTIFY:
      case GDK_TOUCH_BEGIN:
      case GDK_TOUCH_UPDATE:
      case GDK_TOUCH_END:
        return TRUE;
      default:
        return FALSE;
    }
  }

  // The last state to the document that has loaded, when it is the shop's.
  static void deliver_state(Window* window) {
    const std::optional<std::string> script = window->state_script(window->main_frame_origin());
    if (!script) return;
    webkit_web_view_evaluate_javascript(window->view, script->c_str(),
                                        static_cast<gssize>(script->size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // The main frame's document once it is committed (whose it is, for the
  // rules on who asks), and the last state once it has loaded.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, Window* window) {
    if (event == WEBKIT_LOAD_COMMITTED) {
      window->own_load.reset();
      const std::string origin = window->main_frame_origin();
      window->shown = origin.empty() ? "null" : origin;
    }
    if (event == WEBKIT_LOAD_FINISHED) deliver_state(window);
  }

  std::vector<std::string> open_labels() const {
    std::vector<std::string> labels;
    for (const auto& window : windows_) labels.push_back(window->label());
    return labels;
  }

  Window* find_window(WebKitWebView* view) {
    for (auto& window : windows_) {
      if (window->view == view) return window.get();
    }
    return nullptr;
  }

  void close_all() {
    // A modal dialog over a window (a page's question) would keep the
    // window from closing: the dialogs go first.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) g_object_ref(item->data);
    for (GList* item = toplevels; item; item = item->next) {
      GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(item->data));
      if (parent && find_window(parent)) gtk_widget_destroy(GTK_WIDGET(item->data));
    }
    g_list_free_full(toplevels, g_object_unref);
    for (auto& window : windows_) gtk_window_close(window->window);
  }

  Window* find_window(GtkWindow* toplevel) {
    for (auto& window : windows_) {
      if (window->window == toplevel) return window.get();
    }
    return nullptr;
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
      const std::string label = (*it)->label();
      shell->states_.remember(label, (*it)->state);
      shell->windows_.erase(it);
      const WindowLifecycle::Next next = shell->lifecycle_.window_gone(label, shell->open_labels());
      for (const std::string& other : next.close) shell->close_window(other);
      if (next.end_loop && shell->loop_) g_main_loop_quit(shell->loop_);
      return;
    }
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
                                         origin ? origin->c_str() : nullptr,
                                         window->own_load ? window->own_load->c_str() : nullptr);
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
    log_event("window", "the navigation guard could not be loaded from " + guard_folder_.string() +
                            "; no server page is shown");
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

  // The page-side rules (lib/page_rules.h) decide. WebKitGTK asks
  // "decide-policy" about the navigation actions of every frame without
  // saying which frame is meant. So:
  //  - at the navigation action (any frame), what the policy refuses is
  //    refused; what it allows or sends elsewhere goes on, and a user gesture
  //    that carried it is remembered;
  //  - the navigation guard in the page's web process
  //    (navigation_guard/guard.cpp) turns the main frame's request, before it
  //    is sent, to the shell's stop address when the same rule does not
  //    allow its address; that load fails, the window stays on its page, and
  //    an address that belongs elsewhere goes to the default browser when its
  //    navigation carried a gesture (once per gesture). A frame's navigation
  //    loads in its frame: frames are the page's business;
  //  - should a main frame's answer arrive for an address that the policy
  //    does not allow (a page that the guard has not reached yet), it is
  //    dropped before anything of it is shown, in the same way;
  //  - a new window is never created: its address may go to the default
  //    browser, with a gesture;
  //  - an answer that would be downloaded is taken only in the main frame of
  //    a shop page (the download then asks where to save); others are dropped.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, Window* window) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      webkit_policy_decision_ignore(decision);
      window->request_new_window(uri, webkit_navigation_action_is_user_gesture(action));
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return on_response(decision, window);
    if (!window->has_policy()) return FALSE;
    send_navigation_rule(window);
    if (window->scope_changed()) install_scripts(window);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const NavigationDecision verdict = window->classify(uri);
    if (webkit_navigation_action_is_user_gesture(action)) window->remember_gesture(uri);
    if (verdict == NavigationDecision::kRefuse) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (needs_guard(window, uri)) {
      if (window->shell->guard_ == GuardState::kUnknown) {
        window->shell->hold(window, decision);
        return TRUE;
      }
      if (window->shell->guard_ == GuardState::kMissing) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    webkit_policy_decision_use(decision);
    return TRUE;
  }

  static gboolean on_response(WebKitPolicyDecision* decision, Window* window) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const bool main = webkit_response_policy_decision_is_main_frame_main_resource(response);
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    const char* uri = webkit_uri_request_get_uri(request);
    const Initiator by = window->asked_by(uri, request);
    if (main && window->has_policy()) {
      const NavigationDecision verdict = window->classify(uri);
      if (verdict != NavigationDecision::kAllow || by == Initiator::kStranger ||
          (needs_guard(window, uri) && window->shell->guard_ != GuardState::kLoaded)) {
        webkit_policy_decision_ignore(decision);
        if (verdict == NavigationDecision::kOpenExternally) {
          (void)window->admit_main_frame(uri, window->take_gesture(uri ? uri : ""), by);
        }
        return TRUE;
      }
    }
    if (!would_download(response)) return FALSE;
    // Judged by the document that asked for it, not by what it fetches.
    if (download(by) == DownloadStep::kAskWhereToSave) {
      webkit_policy_decision_download(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  // What the engine does with an answer it is not told about: it downloads
  // an attachment and a type it cannot show.
  static bool would_download(WebKitResponsePolicyDecision* response) {
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) return true;
    WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
    SoupMessageHeaders* headers = answer ? webkit_uri_response_get_http_headers(answer) : nullptr;
    const char* disposition =
        headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    return disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                 Window* window) {
    if (!window->has_policy() || !uri) return FALSE;
    // A navigation that a stranger asked for: nothing opens, whatever its address.
    const std::string refused =
        window->assets.address(std::string(navigation_guard::kRefusedPath) + "?");
    if (std::string_view(uri).starts_with(refused)) {
      char* address = g_uri_unescape_string(uri + refused.size(), nullptr);
      if (address) {
        (void)window->admit_main_frame(address, window->take_gesture(address),
                                       Initiator::kStranger);
      }
      g_free(address);
      return TRUE;
    }
    // A navigation that the navigation guard stopped: its own address. The
    // guard found that no stranger asked for it (else: the refused address).
    const std::string stop = window->assets.address(std::string(navigation_guard::kStopPath) + "?");
    if (std::string_view(uri).starts_with(stop)) {
      char* address = g_uri_unescape_string(uri + stop.size(), nullptr);
      if (address) {
        (void)window->admit_main_frame(address, window->take_gesture(address), Initiator::kShop);
      }
      g_free(address);
      return TRUE;
    }
    const NavigationDecision verdict = window->classify(uri);
    if (verdict == NavigationDecision::kAllow) return send_back(window, uri, error);
    return TRUE;  // no error page: the window stays on its page
  }

  // What the navigation guard tells: the user's presses, and a stranger's
  // document that took the main frame without a request.
  static gboolean on_guard_message(WebKitWebView* view, WebKitUserMessage* message,
                                   Window* window) {
    const char* name = webkit_user_message_get_name(message);
    if (std::strcmp(name, navigation_guard::kInputMessage) == 0) {
      GVariant* parameters = webkit_user_message_get_parameters(message);
      if (parameters &&
          g_variant_is_of_type(parameters, G_VARIANT_TYPE(navigation_guard::kInputType))) {
        guint32 owner = 0;
        g_variant_get(parameters, navigation_guard::kInputType, &owner);
        if (owner <= static_cast<guint32>(DocumentOwner::kStranger)) {
          window->last_input = static_cast<DocumentOwner>(owner);
          window->input_at = std::chrono::steady_clock::now();
        }
      }
      return TRUE;
    }
    if (std::strcmp(name, navigation_guard::kStrangerDocumentMessage) == 0) {
      if (window->shown != "null" &&
          owner_of(window->shown, window->scope()) != DocumentOwner::kStranger) {
        return TRUE;  // the document has moved on already
      }
      log_event("window",
                "a stranger's frame took the window to a document of its own: taken back");
      if (webkit_web_view_can_go_back(view)) {
        webkit_web_view_go_back(view);
      } else {
        window->load(window->first_url());
      }
      return TRUE;
    }
    return FALSE;
  }

  // No engine window ever: new windows were answered at their policy decision.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, Window*) { return nullptr; }

  static gboolean on_input(GtkWidget*, GdkEvent* event, Window* window) {
    switch (event->type) {
      case GDK_BUTTON_PRESS:
      case GDK_KEY_PRESS:
      case GDK_TOUCH_BEGIN:
        window->note_user_input();
        break;
      default:
        break;
    }
    return FALSE;
  }

  // ---- Script dialogs ---------------------------------------------------------------

  static ScriptDialogKind dialog_kind(WebKitScriptDialog* dialog) {
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        return ScriptDialogKind::kConfirm;
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        return ScriptDialogKind::kPrompt;
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        return ScriptDialogKind::kBeforeUnload;
      case WEBKIT_SCRIPT_DIALOG_ALERT:
        break;
    }
    return ScriptDialogKind::kAlert;
  }

  static void answer(WebKitScriptDialog* dialog, ScriptDialogKind kind,
                     const ScriptDialogAnswer& given) {
    if (kind == ScriptDialogKind::kConfirm || kind == ScriptDialogKind::kBeforeUnload) {
      webkit_script_dialog_confirm_set_confirmed(dialog, given.accepted);
    } else if (kind == ScriptDialogKind::kPrompt && given.accepted && given.text) {
      webkit_script_dialog_prompt_set_text(dialog, given.text->c_str());
    }
  }

  // The dialogs of frames never get here: the navigation guard answers them
  // in the page's process. What arrives is the main frame's, judged by the
  // origin of its address (WebKitGTK does not say which document asks).
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, Window* window) {
    const ScriptDialogKind kind = dialog_kind(dialog);
    if (!window->shows_script_dialog(window->main_frame_origin(), /*top_level=*/true)) {
      answer(dialog, kind, unshown_dialog_answer(kind));
      return TRUE;
    }
    show_script_dialog(window, dialog, kind);
    return TRUE;
  }

  struct OpenDialog {
    WebKitScriptDialog* dialog;
    ScriptDialogKind kind;
    GtkWidget* entry;
  };

  static void right_to_left(GtkWidget* widget, gpointer) {
    gtk_widget_set_direction(widget, GTK_TEXT_DIR_RTL);
    if (GTK_IS_CONTAINER(widget))
      gtk_container_forall(GTK_CONTAINER(widget), right_to_left, nullptr);
  }

  // The shop's own dialog, from the shell: right to left, captioned with the
  // product's name rather than an address, over the window.
  static void show_script_dialog(Window* window, WebKitScriptDialog* dialog,
                                 ScriptDialogKind kind) {
    const bool leave = kind == ScriptDialogKind::kBeforeUnload;
    const std::string caption(page_words::kCaption);
    GtkWidget* box = gtk_message_dialog_new(
        window->window,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        leave ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s",
        leave ? std::string(page_words::kLeaveQuestion).c_str()
              : webkit_script_dialog_get_message(dialog));
    if (leave) {
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s",
                                               std::string(page_words::kLeaveDetail).c_str());
    }
    gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
    if (kind != ScriptDialogKind::kAlert) {
      gtk_dialog_add_button(GTK_DIALOG(box),
                            std::string(leave ? page_words::kStay : page_words::kCancel).c_str(),
                            GTK_RESPONSE_CANCEL);
    }
    gtk_dialog_add_button(GTK_DIALOG(box),
                          std::string(leave ? page_words::kLeave : page_words::kOk).c_str(),
                          GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    GtkWidget* entry = nullptr;
    if (kind == ScriptDialogKind::kPrompt) {
      entry = gtk_entry_new();
      const char* given = webkit_script_dialog_prompt_get_default_text(dialog);
      gtk_entry_set_text(GTK_ENTRY(entry), given ? given : "");
      gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
      gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), entry,
                       FALSE, FALSE, 0);
    }
    right_to_left(box, nullptr);
    auto* open = new OpenDialog{webkit_script_dialog_ref(dialog), kind, entry};
    g_signal_connect_data(box, "response", G_CALLBACK(&GtkShell::on_dialog_response), open,
                          &GtkShell::free_open_dialog, G_CONNECT_DEFAULT);
    gtk_widget_show_all(box);
  }

  static void on_dialog_response(GtkDialog* box, int response, OpenDialog* open) {
    const bool accepted = response == GTK_RESPONSE_OK;
    ScriptDialogAnswer given{.accepted = accepted, .text = std::nullopt};
    if (accepted && open->entry) given.text = gtk_entry_get_text(GTK_ENTRY(open->entry));
    answer(open->dialog, open->kind, given);
    webkit_script_dialog_close(open->dialog);
    gtk_widget_destroy(GTK_WIDGET(box));
  }

  static void free_open_dialog(gpointer data, GClosure*) {
    auto* open = static_cast<OpenDialog*>(data);
    webkit_script_dialog_unref(open->dialog);
    delete open;
  }

  // ---- Permissions and downloads -------------------------------------------------------

  // WebKitGTK does not say which document asks: the main frame's origin is
  // judged (the engine keeps frames of other origins to its own rules).
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, Window* window) {
    const PermissionAnswer given =
        window->permission(window->main_frame_origin(), PermissionKind::kOther);
    switch (given.state) {
      case PermissionState::kEngineDefault:
        return FALSE;
      case PermissionState::kAllow:
        webkit_permission_request_allow(request);
        return TRUE;
      case PermissionState::kDeny:
        break;
    }
    webkit_permission_request_deny(request);
    return TRUE;
  }

  static gboolean on_permission_query(WebKitWebView*, WebKitPermissionStateQuery* query,
                                      Window* window) {
    WebKitSecurityOrigin* origin = webkit_permission_state_query_get_security_origin(query);
    char* text = origin ? webkit_security_origin_to_string(origin) : nullptr;
    const PermissionAnswer given = window->permission(text ? text : "", PermissionKind::kOther);
    g_free(text);
    if (given.state == PermissionState::kEngineDefault) return FALSE;
    webkit_permission_state_query_finish(query, given.state == PermissionState::kAllow
                                                    ? WEBKIT_PERMISSION_STATE_GRANTED
                                                    : WEBKIT_PERMISSION_STATE_DENIED);
    return TRUE;
  }

  // Every download of the engine: one that a shop's document asked for asks
  // where to save (a Save dialog); nothing else is written.
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, GtkShell* shell) {
    Window* window = shell->find_window(webkit_download_get_web_view(download));
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!window || !uri ||
        tevara::download(window->asked_by(uri, request)) != DownloadStep::kAskWhereToSave) {
      webkit_download_cancel(download);
      return;
    }
    g_signal_connect(download, "decide-destination", G_CALLBACK(&GtkShell::on_destination),
                     nullptr);
  }

  static gboolean on_destination(WebKitDownload* download, const char* suggested, gpointer) {
    // Over the window of the download's view, if it is still there.
    WebKitWebView* view = webkit_download_get_web_view(download);
    GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
    GtkWindow* parent = top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        std::string(page_words::kSaveTitle).c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE,
        std::string(page_words::kSave).c_str(), std::string(page_words::kCancel).c_str());
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser),
                                      offered_file_name(suggested ? suggested : "").c_str());
    g_object_set_data_full(G_OBJECT(chooser), "download", g_object_ref(download), g_object_unref);
    g_signal_connect(chooser, "response", G_CALLBACK(&GtkShell::on_save_response), nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return TRUE;  // the destination comes later (or the download is cancelled)
  }

  static void on_save_response(GtkNativeDialog* chooser, int response, gpointer) {
    auto* download = static_cast<WebKitDownload*>(g_object_get_data(G_OBJECT(chooser), "download"));
    char* path = response == GTK_RESPONSE_ACCEPT
                     ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))
                     : nullptr;
    if (path) {
      webkit_download_set_allow_overwrite(download, TRUE);
      webkit_download_set_destination(download, path);
    } else {
      webkit_download_cancel(download);
    }
    g_free(path);
    g_object_unref(chooser);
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
    std::optional<WindowRecord::AfterFailure> next = window->after_failed_load(uri);
    if (!next) return FALSE;  // the engine's error page
    window->own_load = next->address;
    // Loaded once this signal has run its course (or its delay has passed),
    // by the same window if it is still there.
    auto load =
        new std::function<void()>([serial = window->serial(), address = std::move(next->address)] {
          if (!running_) return;
          for (auto& open : running_->windows_) {
            if (open->serial() == serial) webkit_web_view_load_uri(open->view, address.c_str());
          }
        });
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(next->delay_ms),
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        load, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return TRUE;
  }

  void on_scheme_request(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const auto stopped = [&](const char* path) {
      const std::string stop = config_.assets.address(path);
      return uri &&
             (std::string_view(uri) == stop || std::string_view(uri).starts_with(stop + "?"));
    };
    if (stopped(navigation_guard::kStopPath) || stopped(navigation_guard::kRefusedPath)) {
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
      finish(request, command_answer(started.error()));
      g_object_unref(request);
    }
  }

  ShellConfig config_;
  std::unique_ptr<SingleInstance> instance_;
  WebKitWebContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::vector<std::unique_ptr<Window>> windows_;
  WindowStateFile states_;
  WindowLifecycle lifecycle_;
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
    if (ec)
      return fail(Code::system, "could not find a folder for the instance lock: " + ec.message());
  }
  auto instance = SingleInstance::acquire(config.identifier, fallback);
  if (!instance) return instance.error();
  const SecondStart second = second_start_of((*instance)->role());
  if (second != SecondStart::kNone) return Built{.shell = nullptr, .second_start = second};
  auto shell = std::make_unique<GtkShell>(std::move(config), std::move(instance.value()));
  if (Status ready = shell->init(); !ready.ok()) return ready.error();
  return Built{.shell = std::move(shell), .second_start = SecondStart::kNone};
}

}  // namespace tevara::platform
