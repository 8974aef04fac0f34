#include "platform/shell_core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "lib/manifest.h"
#include "lib/permissions.h"

namespace tevara::platform {
namespace {

using ::testing::HasSubstr;

constexpr AssetOrigin kOwnScheme{.scheme = "tevara", .host = "tevara.localhost"};
constexpr AssetOrigin kHttpAssets{.scheme = "http", .host = "tevara.localhost"};

TEST(PageInterface, OneScriptAroundTheTransport) {
  const std::string script =
      page_interface_script("  function send() { return 'mine'; }\n", kOwnScheme,
                            R"({"default_server_host":"app.tevara.example","x":"@TRANSPORT@"})");
  EXPECT_THAT(script, HasSubstr("  function send() { return 'mine'; }\n"));
  // The info is the JSON object as given, frozen beside invoke.
  EXPECT_THAT(
      script,
      HasSubstr(R"(var info = {"default_server_host":"app.tevara.example","x":"@TRANSPORT@"};)"));
  EXPECT_THAT(script, HasSubstr("Object.freeze({ invoke: invoke, info: Object.freeze(info) })"));
  EXPECT_THAT(script, HasSubstr("window !== window.top"));
  EXPECT_THAT(script,
              HasSubstr(R"(var commandUrl = "tevara://tevara.localhost/__tevara__/invoke/";)"));
  EXPECT_THAT(page_interface_script("", kHttpAssets, "{}"),
              HasSubstr(R"(var commandUrl = "http://tevara.localhost/__tevara__/invoke/";)"));
  // Anything but a JSON object gives an empty info.
  for (const char* info : {"", "[]", "not json", "\"text\""}) {
    EXPECT_THAT(page_interface_script("", kOwnScheme, info), HasSubstr("var info = {};")) << info;
  }
  EXPECT_EQ(script_string("a'b\"c</script>\xD8\xB7"), R"("a'b\"c</script>\u0637")");
}

Status real_rule(std::string_view command, std::string_view label, std::string_view caller) {
  // The start page's rows and print_receipt's as the receipt service gives it.
  static const CommandTable commands = [] {
    CommandTable table = start_commands(nullptr, nullptr);
    table.push_back({.name = "print_receipt", .body = CommandBody::kBytes, .run = {}});
    return table;
  }();
  return is_command_allowed(commands, command, label, caller);
}

TEST(CommandCalls, AdmittedByThePermissionRuleOnTheCaller) {
  const std::string local = manifest().asset_origin.serialization();
  Result<CommandCall> call = admit_call(CallRequest{.name = "get_start_state",
                                                    .window_label = "main",
                                                    .caller = local,
                                                    .content_type = "text/plain;charset=UTF-8",
                                                    .headers = {{"x-width", "576"}}},
                                        &real_rule);
  ASSERT_TRUE(call.ok()) << call.error().text();
  EXPECT_EQ(call->name, "get_start_state");
  EXPECT_EQ(call->window_label, "main");
  EXPECT_EQ(call->caller, local);
  EXPECT_EQ(call->content_type, "text/plain;charset=UTF-8");
  EXPECT_EQ(call->header("x-width"), "576");
  EXPECT_EQ(call->header("x-height"), std::nullopt);

  for (const char* caller : {"", "null", "https://app.tevara.example"}) {
    CallRequest request;
    request.name = "set_server_url";
    request.window_label = "main";
    request.caller = caller;
    call = admit_call(std::move(request), &real_rule);
    ASSERT_FALSE(call.ok()) << caller;
    EXPECT_EQ(call.error().text(), "Command set_server_url not allowed by ACL");
  }
  call = admit_call(CallRequest(), PermissionRule());
  EXPECT_FALSE(call.ok());
}

TEST(CommandCalls, CommandNamedByTheRequestPath) {
  struct Case {
    std::string_view path;
    std::optional<std::string> name;
  };
  for (const Case& c :
       {Case{"/__tevara__/invoke/get_start_state", "get_start_state"},
        Case{"/__tevara__/invoke/set%5Fserver_url", "set_server_url"},
        Case{"/__tevara__/invoke/%D8%B7", "\xD8\xB7"},
        Case{"/__tevara__/invoke/%FF", "\xEF\xBF\xBD"}, Case{"/__tevara__/invoke/", std::nullopt},
        Case{"/index.html", std::nullopt}, Case{"/__tevara__/invokex", std::nullopt}}) {
    EXPECT_EQ(command_from_path(c.path), c.name) << c.path;
  }
}

// The answers of the asset origin, the same on every engine: both kinds of
// asset origin, through the real permission rule and the embedded assets.
TEST(PageRequests, OneAnswerForEveryEngine) {
  enum class K { kElsewhere, kAnswer, kCommand };
  struct Case {
    const char* method;
    const char* address;  // "$O" is the asset origin
    CallHeaders headers;
    K kind;
    int status;  // of an answer
  };
  const CallHeaders from_start_page = {{"referer", "$O/index.html"}};
  const Case cases[] = {
      {"GET", "$O/index.html", {}, K::kAnswer, 200},
      {"HEAD", "$O/index.html", {}, K::kAnswer, 200},
      {"GET", "$O/index%2Ehtml?x=1#y", {}, K::kAnswer, 200},
      {"GET", "$O/missing.html", {}, K::kAnswer, 404},
      {"GET", "$O/", {}, K::kAnswer, 404},
      {"POST", "$O/index.html", {}, K::kAnswer, 405},
      {"GET", "$O:8080/index.html", {}, K::kAnswer, 404},
      {"GET", "https://tevara.localhost/index.html", {}, K::kAnswer, 404},
      {"POST", "$O/__tevara__/invoke/get_start_state", from_start_page, K::kCommand, 0},
      {"POST", "$O/__tevara__/invoke/get_start_state", {{"origin", "$O"}}, K::kCommand, 0},
      {"GET", "$O/__tevara__/invoke/get_start_state", from_start_page, K::kAnswer, 405},
      {"POST", "$O/__tevara__/invoke/", from_start_page, K::kAnswer, 404},
      {"POST", "$O/__tevara__/invoke/get_start_state", {}, K::kAnswer, 403},
      {"POST",
       "$O/__tevara__/invoke/set_server_url",
       {{"origin", "https://shop.example"}, {"referer", "$O/index.html"}},
       K::kAnswer,
       403},
      {"POST", "$O/__tevara__/invoke/print_receipt", {{"origin", "null"}}, K::kAnswer, 403},
  };
  for (const AssetOrigin& assets : {kOwnScheme, kHttpAssets}) {
    ShellConfig config;
    config.assets = assets;
    config.find_asset = [](std::string_view path) { return find_asset(path); };
    config.allow_command = [assets](std::string_view command, std::string_view,
                                    std::string_view caller) -> Status {
      if (caller == assets.serialization()) return {};
      return fail(Code::system, "Command " + std::string(command) + " not allowed by ACL");
    };
    const auto expand = [&](std::string text) {
      for (std::size_t at; (at = text.find("$O")) != std::string::npos;) {
        text.replace(at, 2, assets.serialization());
      }
      return text;
    };
    for (const Case& c : cases) {
      const std::string address = expand(c.address);
      PageRequest request;
      request.method = c.method;
      request.address = address;
      request.window_label = "main";
      for (const auto& [name, value] : c.headers) request.headers.emplace(name, expand(value));
      const PageRoute route = route_page_request(request, config);
      const std::string what = std::string(c.method) + " " + address;
      ASSERT_EQ(static_cast<int>(route.kind), static_cast<int>(c.kind)) << what;
      if (c.kind != K::kAnswer) continue;
      const PageAnswer& answer = route.answer;
      EXPECT_EQ(answer.status, c.status) << what;
      EXPECT_EQ(answer.header("Cache-Control"), "no-store") << what;
      EXPECT_EQ(answer.header("X-Content-Type-Options"), "nosniff") << what;
      EXPECT_EQ(answer.headers.front().first, "Content-Type") << what;
      if (c.status == 200) {
        EXPECT_EQ(answer.header("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(answer.body.size(),
                  c.method == std::string("HEAD") ? 0u : find_asset("/index.html")->bytes.size());
      }
      if (c.status == 403) {
        EXPECT_THAT(answer.body, ::testing::StartsWith("Command ")) << what;
        EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "*") << what;
      }
      if (c.status == 405) {
        EXPECT_FALSE(answer.header("Allow").empty()) << what;
      }
    }
    // Another host: the network's where the assets are on http; nothing
    // else can serve a scheme of the shell's own.
    const std::string other = std::string(assets.scheme) + "://shop.example/index.html";
    PageRequest request;
    request.method = "GET";
    request.address = other;
    const PageRoute route = route_page_request(request, config);
    EXPECT_EQ(route.kind,
              assets.has_own_scheme() ? PageRoute::Kind::kAnswer : PageRoute::Kind::kElsewhere);
  }
}

TEST(PageRequests, TheCallCarriesItsOptionsAndCaller) {
  ShellConfig config;
  config.assets = kOwnScheme;
  config.allow_command = [](std::string_view, std::string_view, std::string_view) -> Status {
    return {};
  };
  const PageRoute route = route_page_request(
      {.method = "POST",
       .address = "tevara://tevara.localhost/__tevara__/invoke/print_receipt?x-width=576&x-cut=0",
       .window_label = "main",
       .headers = {{"origin", "tevara://tevara.localhost"},
                   {"content-type", "application/octet-stream"},
                   {"x-width", "8"},
                   {"x-drawer", "1"}}},
      config);
  ASSERT_EQ(route.kind, PageRoute::Kind::kCommand);
  EXPECT_EQ(route.call.name, "print_receipt");
  EXPECT_EQ(route.call.window_label, "main");
  EXPECT_EQ(route.call.caller, "tevara://tevara.localhost");
  EXPECT_EQ(route.call.content_type, "application/octet-stream");
  EXPECT_EQ(route.call.header("x-width"), "576");  // the query string first
  EXPECT_EQ(route.call.header("x-cut"), "0");
  EXPECT_EQ(route.call.header("x-drawer"), "1");

  EXPECT_EQ(command_answer(std::string("{\"a\":1}")).status, 200);
  EXPECT_EQ(command_answer(std::string("{\"a\":1}")).header("Content-Type"),
            "application/json; charset=utf-8");
  const PageAnswer failed = command_answer(fail(Code::no_printer));
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.body, "no_printer");
  EXPECT_EQ(body_too_large_answer().status, 413);
  EXPECT_EQ(failed.header_lines(),
            "Content-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff");
}

// The navigation handling of a window, over its policy and opener.
TEST(WindowRecords, NavigationThroughThePolicy) {
  std::vector<std::string> opened;
  WindowConfig config;
  config.label = "main";
  config.navigation_policy = [](std::string_view address) {
    return decide_navigation(address, std::string("https://shop.example"), kOwnScheme);
  };
  config.open_elsewhere = [&](std::string_view address) { opened.emplace_back(address); };
  config.allowed_origin = [] { return std::optional<std::string>("https://shop.example"); };
  const WindowRecord window(config);
  EXPECT_EQ(window.label(), "main");
  EXPECT_TRUE(window.admit("https://shop.example/pos"));
  EXPECT_TRUE(window.admit("tevara://tevara.localhost/index.html"));
  EXPECT_FALSE(window.admit("mailto:a@b.example"));
  EXPECT_FALSE(window.admit(nullptr));
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(window.classify("https://other.example/"), NavigationDecision::kOpenExternally);
  EXPECT_TRUE(opened.empty()) << "classify asks and does nothing else";
  EXPECT_FALSE(window.admit("https://other.example/"));
  EXPECT_EQ(opened, std::vector<std::string>{"https://other.example/"});
  EXPECT_EQ(window.allowed_origin(), "https://shop.example");

  WindowConfig free_config;
  free_config.label = "other";
  const WindowRecord free_window(free_config);
  EXPECT_FALSE(free_window.has_policy());
  EXPECT_TRUE(free_window.admit("https://anything.example/"));
  EXPECT_EQ(free_window.allowed_origin(), std::nullopt);
}

// The page-side rules through a window record: its scope, its opener and
// its gesture gate.
TEST(WindowRecords, PageSideRules) {
  std::vector<std::string> opened;
  std::optional<std::string> allowed = "https://shop.example";
  WindowConfig config;
  config.label = "main";
  config.navigation_policy = [&](std::string_view address) {
    return decide_navigation(address, allowed, kOwnScheme);
  };
  config.open_elsewhere = [&](std::string_view address) { opened.emplace_back(address); };
  config.allowed_origin = [&] { return allowed; };
  WindowRecord window(config, kOwnScheme, /*sees_input=*/true);

  // Forty navigations away without a click open nothing; a click opens one.
  const Initiator shop = Initiator::kShop;
  for (int i = 0; i < 40; ++i) {
    EXPECT_FALSE(window.admit_main_frame("https://ads.example/", false, shop));
  }
  EXPECT_FALSE(window.admit_main_frame("https://ads.example/", true, shop))
      << "a gesture without input";
  EXPECT_TRUE(opened.empty());
  window.note_user_input();
  // A stranger's navigation, clicked, opens nothing and leaves the input unused.
  EXPECT_FALSE(window.admit_main_frame("https://ads.example/a", true, Initiator::kStranger));
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(window.admit_main_frame("https://ads.example/a", true, shop));
  EXPECT_FALSE(window.admit_main_frame("https://ads.example/b", true, shop));
  EXPECT_EQ(opened, std::vector<std::string>{"https://ads.example/a"});
  EXPECT_TRUE(window.admit_main_frame("https://shop.example/pos", false, shop));
  EXPECT_TRUE(window.admit_main_frame("https://shop.example/pos", false, Initiator::kWindow));
  EXPECT_FALSE(window.admit_main_frame("https://shop.example/pos", true, Initiator::kStranger));
  EXPECT_FALSE(window.admit_main_frame("http://tevara.localhost:8123/", true, shop));
  EXPECT_TRUE(window.admit_frame("https://ads.example/frame"));
  EXPECT_FALSE(window.admit_frame("http://tevara.localhost:8123/"));

  window.note_user_input();
  window.request_new_window("https://help.example/", false);
  window.request_new_window("tevara://tevara.localhost/index.html", true);
  EXPECT_EQ(opened.size(), 1u);
  window.request_new_window("https://help.example/", true);
  EXPECT_EQ(opened.back(), "https://help.example/");

  EXPECT_TRUE(window.gets_shell_objects("https://shop.example", true));
  EXPECT_FALSE(window.gets_shell_objects("https://ads.example", true));
  EXPECT_TRUE(window.shows_engine_ui(EngineUi::kPrint, "https://shop.example", true));
  EXPECT_FALSE(window.shows_engine_ui(EngineUi::kPrint, "https://shop.example", false));
  EXPECT_FALSE(window.shows_engine_ui(EngineUi::kFileChooser, "https://ads.example", true));
  EXPECT_EQ(window.permission("https://ads.example", PermissionKind::kOther).state,
            PermissionState::kDeny);

  // The scope follows the allowed origin; the scripts are built again once
  // per change.
  EXPECT_TRUE(window.scope_changed());
  EXPECT_FALSE(window.scope_changed());
  allowed = "https://other-shop.example";
  EXPECT_TRUE(window.scope_changed());
  EXPECT_FALSE(window.scope_changed());
  EXPECT_EQ(window.scope().allowed_origin, "https://other-shop.example");
  EXPECT_TRUE(window.gets_shell_objects("https://other-shop.example", true));
  EXPECT_FALSE(window.gets_shell_objects("https://shop.example", true));
  EXPECT_THAT(shell_objects_script("go();", window.scope()),
              HasSubstr(R"(["tevara://tevara.localhost", "https://other-shop.example"])"));
  allowed.reset();
  EXPECT_TRUE(window.scope_changed());
  EXPECT_THAT(shell_objects_script("go();", window.scope()),
              HasSubstr(R"(["tevara://tevara.localhost"].indexOf(window.origin))"));
}

TEST(Threads, TheTaskRunsOnAThreadOfItsOwn) {
  std::promise<int> ran;
  ASSERT_TRUE(start_thread([&] { ran.set_value(7); }).ok());
  EXPECT_EQ(ran.get_future().get(), 7);
}

TEST(WindowState, HowANewWindowStarts) {
  WindowConfig config;
  config.label = "main";
  config.width = 1280;
  config.height = 800;
  config.min_width = 1024;
  config.min_height = 640;
  config.centered = true;
  WindowStart start = window_start(config, {});
  EXPECT_FALSE(start.restored);
  EXPECT_TRUE(start.centered);
  WindowState configured;
  configured.width = 1280;
  configured.height = 800;
  EXPECT_EQ(start.state, configured);

  const WindowState saved_state{900, 700, 40, 30, true, false, false, true, {}};
  WindowState saved = saved_state;
  start = window_start(config, {{"main", saved}, {"other", {}}});
  EXPECT_TRUE(start.restored);
  EXPECT_FALSE(start.centered);
  saved.width = 1024;  // never below the minimum
  EXPECT_EQ(start.state, saved);

  WindowConfig plain = config;
  plain.centered = false;
  EXPECT_FALSE(window_start(plain, {{"other", saved}}).centered);

  // On a monitor of the shop's choosing: over the whole of it, borderless,
  // whatever was saved, and the monitor's id kept.
  WindowConfig customer = config;
  customer.label = "customer";
  customer.screen =
      Screen{.id = "DUMMY1", .primary = false, .x = 1024, .y = 0, .width = 800, .height = 600};
  customer.fullscreen = true;
  start = window_start(customer, {{"customer", saved_state}});
  EXPECT_TRUE(start.on_screen);
  EXPECT_FALSE(start.restored);
  EXPECT_FALSE(start.centered);
  EXPECT_EQ(start.state, (WindowState{800, 600, 1024, 0, false, true, false, true, "DUMMY1"}));
  customer.fullscreen = false;
  EXPECT_EQ(window_start(customer, {}).state,
            (WindowState{1280, 800, 1024, 0, false, true, true, false, "DUMMY1"}));
}

// The main window is the app: the others close with it, the loop ends when
// it and they are gone, and a second start goes to it.
TEST(WindowLifecycles, TheMainWindowsEndIsTheApps) {
  WindowLifecycle lifecycle("main");
  EXPECT_EQ(lifecycle.handover_window(), "main");
  WindowLifecycle::Next next = lifecycle.window_gone("customer", {"main"});
  EXPECT_TRUE(next.close.empty());
  EXPECT_FALSE(next.end_loop);
  next = lifecycle.window_gone("main", {"customer"});
  EXPECT_EQ(next.close, std::vector<std::string>{"customer"});
  EXPECT_FALSE(next.end_loop);
  next = lifecycle.window_gone("customer", {});
  EXPECT_TRUE(next.close.empty());
  EXPECT_TRUE(next.end_loop);
  EXPECT_TRUE(WindowLifecycle("main").window_gone("main", {}).end_loop);
  // A window other than the main one never ends the app, even the last.
  EXPECT_FALSE(WindowLifecycle("main").window_gone("customer", {}).end_loop);
}

// The customer's window: the state goes to the shop's documents only, and a
// failed load of the shop's comes back to its own page after a while.
TEST(WindowRecords, StateAndFailedLoads) {
  WindowConfig config;
  config.label = "customer";
  config.url = "https://shop.example/customer";
  config.failed_load = FailedLoad::kRetry;
  config.navigation_policy = [](std::string_view address) {
    return decide_navigation(address, std::string("https://shop.example"), kOwnScheme);
  };
  config.allowed_origin = [] { return std::optional<std::string>("https://shop.example"); };
  WindowRecord customer(config, kOwnScheme, /*sees_input=*/true);
  EXPECT_EQ(customer.state_script("https://shop.example"), std::nullopt) << "no state yet";
  customer.set_state(R"({"total":"12.50"})");
  EXPECT_THAT(customer.state_script("https://shop.example").value_or(""),
              HasSubstr(R"(new CustomEvent('tevara-display-state', { detail: state }));
})({"total":"12.50"});)"));
  for (const char* stranger : {"https://ads.example", "tevara://tevara.localhost", "null", ""}) {
    EXPECT_EQ(customer.state_script(stranger), std::nullopt) << stranger;
  }
  const auto retry = customer.after_failed_load("https://shop.example/customer?x=1");
  ASSERT_TRUE(retry);
  EXPECT_EQ(retry->address, "https://shop.example/customer");
  EXPECT_EQ(retry->delay_ms, kRetryDelayMs);
  EXPECT_FALSE(customer.after_failed_load("https://ads.example/"));

  config.label = "main";
  config.url = "tevara://tevara.localhost/index.html";
  config.failed_load = FailedLoad::kSendBack;
  const WindowRecord main(config, kOwnScheme, /*sees_input=*/true);
  const auto back = main.after_failed_load("https://shop.example/pos");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->address, "tevara://tevara.localhost/index.html?sent_back=1");
  EXPECT_EQ(back->delay_ms, 0);
  EXPECT_NE(main.serial(), customer.serial());
}

TEST(WindowState, KeptInTheStateFolder) {
  namespace fs = std::filesystem;
  const fs::path folder =
      fs::temp_directory_path() /
      ("tevara-state-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::remove_all(folder);
  const std::string folder_text = folder.string();
  const WindowState state{1100, 700, 5, 6, false, true, true, false, {}};
  const WindowState customer{800, 600, 1024, 0, false, true, false, true, "DUMMY1"};
  {
    WindowStateFile file(folder_text);
    EXPECT_TRUE(file.states().empty());
    file.save();  // nothing to keep: no file
    EXPECT_FALSE(fs::exists(folder / ".window-state.json"));
    file.remember("main", state);
    file.remember("customer", customer);
    EXPECT_EQ(file.screen("customer"), "DUMMY1");
    EXPECT_EQ(file.screen("main"), std::nullopt);
    file.save();
  }
  EXPECT_TRUE(fs::exists(folder / ".window-state.json"));
  EXPECT_FALSE(fs::exists(folder / ".window-state.json.tmp"));
  EXPECT_EQ(WindowStateFile(folder_text).states(),
            (WindowStates{{"main", state}, {"customer", customer}}));
  EXPECT_EQ(WindowStateFile(folder_text).screen("customer"), "DUMMY1");
  std::ofstream(folder / ".window-state.json") << "{broken";
  EXPECT_TRUE(WindowStateFile(folder_text).states().empty());
  WindowStateFile none(std::nullopt);
  none.remember("main", state);
  none.save();
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tevara::platform
