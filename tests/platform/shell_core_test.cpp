#include "platform/shell_core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "lib/manifest.h"
#include "lib/permissions.h"

namespace tevara::platform {
namespace {

using ::testing::HasSubstr;

TEST(PageInterface, OneScriptAroundTheTransport) {
  const std::string script =
      page_interface_script("  function send() { return 'mine'; }\n",
                            R"({"default_server_host":"app.tevara.example","x":"@TRANSPORT@"})");
  EXPECT_THAT(script, HasSubstr("  function send() { return 'mine'; }\n"));
  // The info is the JSON object as given, frozen beside invoke.
  EXPECT_THAT(
      script,
      HasSubstr(R"(var info = {"default_server_host":"app.tevara.example","x":"@TRANSPORT@"};)"));
  EXPECT_THAT(script, HasSubstr("Object.freeze({ invoke: invoke, info: Object.freeze(info) })"));
  EXPECT_THAT(script, HasSubstr("window !== window.top"));
  // Anything but a JSON object gives an empty info.
  for (const char* info : {"", "[]", "not json", "\"text\""}) {
    EXPECT_THAT(page_interface_script("", info), HasSubstr("var info = {};")) << info;
  }
  EXPECT_EQ(script_string("a'b\"c</script>\xD8\xB7"), R"("a'b\"c</script>\u0637")");
}

Status real_rule(std::string_view command, std::string_view label, std::string_view caller) {
  return is_command_allowed(command, label, caller);
}

TEST(CommandCalls, AdmittedByThePermissionRuleOnTheCaller) {
  const std::string local =
      std::string(manifest().asset_scheme) + "://" + std::string(manifest().asset_host);
  Result<CommandCall> call = admit_call(CallRequest{.name = "get_start_state",
                                                    .window_label = "main",
                                                    .caller = local,
                                                    .content_type = "text/plain;charset=UTF-8",
                                                    .headers = {{"x-width", "576"}}},
                                        &real_rule);
  ASSERT_TRUE(call.ok()) << call.error();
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
    EXPECT_EQ(call.error(), "Command set_server_url not allowed by ACL");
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
       {Case{"/__cmd/get_start_state", "get_start_state"},
        Case{"/__cmd/set%5Fserver_url", "set_server_url"}, Case{"/__cmd/%D8%B7", "\xD8\xB7"},
        Case{"/__cmd/%FF", "\xEF\xBF\xBD"}, Case{"/__cmd/", std::nullopt},
        Case{"/index.html", std::nullopt}, Case{"/__cmdx", std::nullopt}}) {
    EXPECT_EQ(command_from_path(c.path, "/__cmd/"), c.name) << c.path;
  }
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

  const WindowState saved_state{900, 700, 40, 30, true, false, false, true};
  WindowState saved = saved_state;
  start = window_start(config, {{"main", saved}, {"other", {}}});
  EXPECT_TRUE(start.restored);
  EXPECT_FALSE(start.centered);
  saved.width = 1024;  // never below the minimum
  EXPECT_EQ(start.state, saved);

  WindowConfig plain = config;
  plain.centered = false;
  EXPECT_FALSE(window_start(plain, {{"other", saved}}).centered);
}

TEST(WindowState, KeptInTheStateFolder) {
  namespace fs = std::filesystem;
  const fs::path folder =
      fs::temp_directory_path() /
      ("tevara-state-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::remove_all(folder);
  const std::string folder_text = folder.string();
  const WindowState state{1100, 700, 5, 6, false, true, true, false};
  {
    WindowStateFile file(folder_text);
    EXPECT_TRUE(file.states().empty());
    file.save();  // nothing to keep: no file
    EXPECT_FALSE(fs::exists(folder / ".window-state.json"));
    file.remember("main", state);
    file.save();
  }
  EXPECT_TRUE(fs::exists(folder / ".window-state.json"));
  EXPECT_FALSE(fs::exists(folder / ".window-state.json.tmp"));
  EXPECT_EQ(WindowStateFile(folder_text).states(), (WindowStates{{"main", state}}));
  std::ofstream(folder / ".window-state.json") << "{broken";
  EXPECT_TRUE(WindowStateFile(folder_text).states().empty());
  WindowStateFile none(std::nullopt);
  none.remember("main", state);
  none.save();
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tevara::platform
