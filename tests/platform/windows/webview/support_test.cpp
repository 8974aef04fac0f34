// The parts of the Windows web-view shell that need no WebView2 runtime, run
// under Wine: the missing-runtime text, window geometry against the real
// user32, the scripts, the asset origin's answers on this build's origin
// (http) and the command channels' origin rule with the shell's real
// permission rule.
#include "platform/windows/webview_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "lib/manifest.h"
#include "lib/permissions.h"
#include "lib/startup_checks.h"
#include "platform/shell_core.h"
#include "platform/windows/dpi.h"
#include "platform/windows/text.h"
#include "platform/windows/window.h"

namespace tevara::platform::windows {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kLocal = "http://tevara.localhost";

Status real_rule(std::string_view command, std::string_view label, std::string_view caller) {
  // The start page's rows and print_receipt's as the receipt service gives it.
  static const CommandTable commands = [] {
    CommandTable table = start_commands(nullptr, nullptr);
    table.push_back({.name = "print_receipt", .body = CommandBody::kBytes, .run = {}});
    return table;
  }();
  return is_command_allowed(commands, command, label, caller);
}

// What the shell does with a request of the window "main" to `uri`.
PageRoute route(std::string_view method, std::string_view uri, CallHeaders headers = {}) {
  ShellConfig config;
  config.assets = manifest().asset_origin;
  config.find_asset = &find_asset;
  config.allow_command = &real_rule;
  PageRequest request;
  request.method = method;
  request.address = uri;
  request.window_label = "main";
  request.headers = std::move(headers);
  return route_page_request(request, config);
}

TEST(MissingRuntime, DialogTextNamesTheCausesAndTheDownloadPage) {
  const std::string text = narrow(missing_runtime_message());
  EXPECT_THAT(text, HasSubstr("WebView2 Runtime was not found"));
  EXPECT_THAT(text, HasSubstr("another user account only"));
  EXPECT_THAT(text, HasSubstr("\nhttps://developer.microsoft.com/microsoft-edge/webview2/"));
  EXPECT_TRUE(text.ends_with("https://developer.microsoft.com/microsoft-edge/webview2/"));
}

// Which dialog a start without a usable engine shows: "no runtime" only
// where a runtime may be installed and none is.
TEST(MissingRuntime, TroubleBeforeTheWebView) {
  const HRESULT missing = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(runtime_trouble(false, missing, false), RuntimeTrouble::kLoaderMissing);
  EXPECT_EQ(runtime_trouble(false, missing, true), RuntimeTrouble::kLoaderMissing);
  EXPECT_EQ(runtime_trouble(true, missing, false), RuntimeTrouble::kRuntimeMissing);
  EXPECT_EQ(runtime_trouble(true, missing, true), RuntimeTrouble::kFixedRuntimeDamaged);
  EXPECT_EQ(runtime_trouble(true, E_ACCESSDENIED, false), RuntimeTrouble::kProbeFailed);
  EXPECT_EQ(runtime_trouble(true, E_ACCESSDENIED, true), RuntimeTrouble::kFixedRuntimeDamaged);
  EXPECT_EQ(runtime_trouble(true, S_OK, true), RuntimeTrouble::kNone);
  // After the probe found a runtime, "file not found" is a runtime that
  // cannot start.
  EXPECT_EQ(environment_failure_text(missing, true), startup::web_view_step::kFixedRuntimeDamaged);
  EXPECT_EQ(environment_failure_text(missing, false), startup::web_view_step::kEnvironmentFailed);
  EXPECT_EQ(environment_failure_text(E_FAIL, true), startup::web_view_step::kEnvironmentFailed);
}

TEST(MissingRuntime, LoaderAnswersThatMeanNoRuntime) {
  EXPECT_TRUE(is_runtime_missing(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
  EXPECT_TRUE(is_runtime_missing(static_cast<HRESULT>(0x80070002)));
  EXPECT_FALSE(is_runtime_missing(E_ACCESSDENIED));
  EXPECT_FALSE(is_runtime_missing(S_OK));
  EXPECT_EQ(hresult_text(static_cast<HRESULT>(0x80070002)), "0x80070002");
  EXPECT_EQ(hresult_text(static_cast<HRESULT>(0x0000ABCD)), "0x0000ABCD");
}

TEST(Geometry, LogicalPixelsScaleWithDpi) {
  struct Case {
    int logical;
    unsigned dpi;
    int physical;
  };
  for (const Case& c :
       {Case{1024, 96, 1024}, Case{1024, 120, 1280}, Case{1024, 144, 1536}, Case{640, 144, 960},
        Case{1280, 192, 2560}, Case{801, 144, 1202}, Case{1, 168, 2}}) {
    EXPECT_EQ(scale_to_dpi(c.logical, c.dpi), c.physical) << c.logical << " at " << c.dpi;
  }
}

TEST(Geometry, ProcessBecomesDpiAware) {
  const std::string_view how = make_process_dpi_aware();
  EXPECT_NE(how, "none");
  EXPECT_TRUE(how == "context-v2" || how == "context" || how == "shcore" || how == "system") << how;
  EXPECT_TRUE(IsProcessDPIAware());
}

TEST(Geometry, CentredInTheWorkArea) {
  EXPECT_EQ(centred_origin(RECT{0, 0, 1920, 1040}, SIZE{1296, 839}).x, 312);
  EXPECT_EQ(centred_origin(RECT{0, 0, 1920, 1040}, SIZE{1296, 839}).y, 100);
  // A second monitor left of the primary one.
  EXPECT_EQ(centred_origin(RECT{-1280, 0, 0, 1024}, SIZE{1000, 800}).x, -1140);
  EXPECT_EQ(centred_origin(RECT{-1280, 0, 0, 1024}, SIZE{1000, 800}).y, 112);
}

// Creates a real top-level window that answers WM_GETMINMAXINFO the way the
// shell's window does, and tries to make it smaller than allowed.
LRESULT CALLBACK min_size_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_GETMINMAXINFO) {
    auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
    info->ptMinTrackSize =
        min_track_size(1024, 640, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)),
                       static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)), window_dpi(hwnd));
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

TEST(Geometry, WindowCannotShrinkBelowTheMinimumInnerSize) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = &min_size_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"TevaraMinSizeTest";
  RegisterClassW(&window_class);
  const SIZE outer = outer_size(1280, 800, WS_OVERLAPPEDWINDOW, 0, 96);
  HWND hwnd = CreateWindowExW(0, L"TevaraMinSizeTest", L"test", WS_OVERLAPPEDWINDOW, 0, 0, outer.cx,
                              outer.cy, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(hwnd, nullptr);
  const unsigned dpi = window_dpi(hwnd);
  RECT client{};
  GetClientRect(hwnd, &client);
  if (dpi == 96) {
    EXPECT_EQ(client.right, 1280);
    EXPECT_EQ(client.bottom, 800);
  }
  SetWindowPos(hwnd, nullptr, 0, 0, 300, 200, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
  GetClientRect(hwnd, &client);
  EXPECT_GE(client.right, scale_to_dpi(1024, dpi));
  EXPECT_GE(client.bottom, scale_to_dpi(640, dpi));
  RECT frame{};
  GetWindowRect(hwnd, &frame);
  const POINT minimum = min_track_size(1024, 640, WS_OVERLAPPEDWINDOW, 0, dpi);
  EXPECT_EQ(frame.right - frame.left, minimum.x);
  EXPECT_EQ(frame.bottom - frame.top, minimum.y);
  DestroyWindow(hwnd);
}

TEST(Geometry, FrameGrowsWithDpi) {
  const POINT at96 = min_track_size(1024, 640, WS_OVERLAPPEDWINDOW, 0, 96);
  const POINT at192 = min_track_size(1024, 640, WS_OVERLAPPEDWINDOW, 0, 192);
  EXPECT_GT(at96.x, 1024);
  EXPECT_GT(at96.y, 640);
  EXPECT_GE(at192.x, 2048 + (at96.x - 1024));
  EXPECT_GE(at192.y, 1280 + (at96.y - 640));
}

TEST(Scripts, PageInterfaceTalksToTheAssetOrigin) {
  const std::string script =
      page_interface_script(manifest().asset_origin, R"({"default_server_host":"a.example"})");
  EXPECT_THAT(script, HasSubstr(R"("http://tevara.localhost/__tevara__/invoke/")"));
  EXPECT_THAT(script, HasSubstr(R"(var info = {"default_server_host":"a.example"};)"));
  EXPECT_THAT(script, HasSubstr("window !== window.top"));
  EXPECT_THAT(script, HasSubstr("'__TEVARA__'"));
  EXPECT_THAT(script, HasSubstr("configurable: false"));
  EXPECT_EQ(script.find('@'), std::string::npos);
}

TEST(AssetOrigin, ServesEveryEmbeddedFileAndNothingElse) {
  ASSERT_EQ(manifest().asset_origin.serialization(), kLocal);
  for (const Asset& asset : manifest().assets) {
    const PageRoute got = route("GET", kLocal + std::string(asset.path));
    ASSERT_EQ(got.kind, PageRoute::Kind::kAnswer) << asset.path;
    EXPECT_EQ(got.answer.status, 200) << asset.path;
    EXPECT_EQ(got.answer.body, std::string(asset.bytes.begin(), asset.bytes.end()));
    EXPECT_EQ(got.answer.header("Content-Type"), asset.mime_type);
  }
  const PageRoute index = route("GET", "http://tevara.localhost/index.html");
  EXPECT_THAT(index.answer.header_lines(),
              StartsWith("Content-Type: text/html; charset=utf-8\r\n"));
  EXPECT_EQ(index.answer.header("Cache-Control"), "no-store");
  EXPECT_EQ(index.answer.header("X-Content-Type-Options"), "nosniff");
  EXPECT_TRUE(route("HEAD", "http://tevara.localhost/index.html").answer.body.empty());
  EXPECT_EQ(route("HEAD", "http://tevara.localhost/index.html").answer.status, 200);
  EXPECT_EQ(route("GET", "http://tevara.localhost/start-logic.js?v=1#top").answer.status, 200);
  for (const char* path : {"/", "/missing.html", "/index.html/", "/INDEX.HTML", "/ui/index.html"}) {
    EXPECT_EQ(route("GET", kLocal + std::string(path)).answer.status, 404) << path;
  }
  EXPECT_EQ(route("POST", "http://tevara.localhost/index.html").answer.status, 405);
}

TEST(AssetOrigin, EveryAddressOnTheAssetHostIsTheShells) {
  using K = PageRoute::Kind;
  struct Case {
    const char* uri;
    K kind;
    int status;  // of an answer
  };
  for (const Case& c : {
           Case{"http://tevara.localhost/index.html", K::kAnswer, 200},
           Case{"http://tevara.localhost:80/index.html", K::kAnswer, 200},
           Case{"http://Tevara.LocalHost/index.html", K::kAnswer, 200},
           Case{"http://tevara.localhost/x", K::kAnswer, 404},
           Case{"http://tevara.localhost:8080/index.html", K::kAnswer, 404},
           Case{"https://tevara.localhost/index.html", K::kAnswer, 404},
           Case{"ws://tevara.localhost/", K::kAnswer, 404},
           Case{"http://tevara.localhost.example/index.html", K::kElsewhere, 0},
           Case{"http://x.tevara.localhost/index.html", K::kElsewhere, 0},
           Case{"https://app.tevara.example/", K::kElsewhere, 0},
           Case{"about:blank", K::kElsewhere, 0},
           Case{"data:text/html,hi", K::kElsewhere, 0},
       }) {
    const PageRoute got = route("GET", c.uri);
    EXPECT_EQ(got.kind, c.kind) << c.uri;
    if (c.kind == K::kAnswer) {
      EXPECT_EQ(got.answer.status, c.status) << c.uri;
    }
  }
}

std::string message(std::string_view command, std::string_view args = "{}") {
  return R"({"tevara":1,"id":7,"command":")" + std::string(command) + R"(","args":")" +
         std::string(args) + R"(","headers":{"x-width":"576"}})";
}

TEST(CommandChannel, WebMessagesFromTheStartPageRun) {
  const auto decided =
      web_message_call("main", "http://tevara.localhost/index.html", message("get_start_state"),
                       &real_rule, manifest().asset_origin);
  ASSERT_TRUE(decided);
  EXPECT_EQ(decided->id, 7);
  ASSERT_TRUE(decided->call);
  EXPECT_EQ(decided->call->name, "get_start_state");
  EXPECT_EQ(decided->call->caller, kLocal);
  EXPECT_EQ(decided->call->window_label, "main");
  EXPECT_EQ(decided->call->body, "{}");
  EXPECT_EQ(decided->call->header("x-width"), "576");
  EXPECT_FALSE(decided->call->header("x-height"));
}

TEST(CommandChannel, WebMessagesFromOtherDocumentsAreRefused) {
  struct Case {
    const char* window;
    const char* source;
  };
  for (const Case& c : {Case{"main", "https://app.tevara.example/"},
                        Case{"main", "http://tevara.localhost.evil.example/index.html"},
                        Case{"main", "about:blank"}, Case{"main", ""}}) {
    const auto decided = web_message_call(c.window, c.source, message("set_server_url"), &real_rule,
                                          manifest().asset_origin);
    ASSERT_TRUE(decided) << c.source;
    EXPECT_FALSE(decided->call) << c.source;
    ASSERT_TRUE(decided->refusal) << c.source;
    EXPECT_EQ(decided->refusal->text(), "Command set_server_url not allowed by ACL") << c.source;
  }
}

TEST(CommandChannel, OtherWebMessagesAreIgnored) {
  for (const char* json :
       {"", "null", "\"get_start_state\"", R"({"id":1,"command":"x","args":"{}"})",
        R"({"tevara":1,"id":"1","command":"x","args":"{}"})",
        R"({"tevara":1,"id":1,"command":"x","args":{}})",
        R"({"tevara":1,"id":1,"command":"x","args":"{}","headers":{"a":1}})"}) {
    EXPECT_FALSE(web_message_call("main", "http://tevara.localhost/index.html", json, &real_rule,
                                  manifest().asset_origin))
        << json;
  }
}

TEST(CommandChannel, RawCallsRunOnlyWithTheLocalOriginHeader) {
  const std::string address = kLocal + std::string(kCommandPath) + "print_receipt";
  PageRoute decided = route("POST", address, {{"origin", kLocal}, {"x-width", "+576"}});
  ASSERT_EQ(decided.kind, PageRoute::Kind::kCommand);
  EXPECT_EQ(decided.call.name, "print_receipt");
  EXPECT_EQ(decided.call.caller, kLocal);
  EXPECT_EQ(decided.call.header("x-width"), "+576");

  for (const CallHeaders& headers : std::initializer_list<CallHeaders>{
           {},
           {{"origin", "null"}},
           {{"origin", "https://app.tevara.example"}},
           {{"origin", "null"}, {"referer", "http://tevara.localhost/index.html"}},
           {{"origin", "https://app.tevara.example"},
            {"referer", "http://tevara.localhost/index.html"}},
           {{"referer", "https://app.tevara.example/pos"}},
           {{"referer", ""}},
           {{"referer", "about:blank"}}}) {
    decided = route("POST", address, headers);
    ASSERT_EQ(decided.kind, PageRoute::Kind::kAnswer);
    EXPECT_EQ(decided.answer.status, 403);
    EXPECT_EQ(decided.answer.body, "Command print_receipt not allowed by ACL");
  }
  // Without an Origin header, the Referer that the engine sent names the page.
  decided = route("POST", address, {{"referer", "http://tevara.localhost/index.html"}});
  ASSERT_EQ(decided.kind, PageRoute::Kind::kCommand);
  EXPECT_EQ(decided.call.caller, kLocal);
  decided = route("GET", address, {{"origin", kLocal}});
  ASSERT_EQ(decided.kind, PageRoute::Kind::kAnswer);
  EXPECT_EQ(decided.answer.status, 405);
}

TEST(CommandChannel, RepliesCarryTheResultOrTheFailureText) {
  EXPECT_EQ(reply_message(3, std::string(R"({"server_url":null})")),
            R"({"tevara":1,"id":3,"ok":true,"value":{"server_url":null}})");
  EXPECT_EQ(reply_message(4, fail(Code::system, "Command x not allowed by ACL")),
            R"({"tevara":1,"id":4,"ok":false,"error":"Command x not allowed by ACL"})");
  EXPECT_EQ(command_answer(std::string("null")).status, 200);
  EXPECT_EQ(command_answer(std::string("null")).body, "null");
  EXPECT_EQ(command_answer(fail(Code::bad_request)).body, "bad_request");
}

}  // namespace
}  // namespace tevara::platform::windows
