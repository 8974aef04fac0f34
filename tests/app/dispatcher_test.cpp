#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/app.h"

namespace tevara::app {
namespace {

TEST(AllowCommand, DecidedOnTheCallersOriginAndTheWindow) {
  const CommandTable table = command_table(nullptr, Services{});
  std::vector<std::string> names;
  for (const Command& command : table) names.push_back(command.name);
  // The one table holds every command of the shell, and no other.
  EXPECT_EQ(names, (std::vector<std::string>{"get_start_state", "get_server_url", "set_server_url",
                                             "clear_server_url", "mark_opened", "print_receipt"}));
  for (const std::string& name : names) {
    EXPECT_TRUE(allow_command(table, name, "main", "tevara://tevara.localhost").ok()) << name;
    Status customer = allow_command(table, name, "customer", "tevara://tevara.localhost");
    ASSERT_FALSE(customer.ok()) << name;
    EXPECT_EQ(customer.error().text(), "Command " + name + " not allowed by ACL");
  }
  for (const char* caller : {"", "null", "http://localhost:8080", "https://tevara.localhost",
                             "tevara://other.localhost"}) {
    Status allowed = allow_command(table, "get_start_state", "main", caller);
    ASSERT_FALSE(allowed.ok()) << caller;
    EXPECT_EQ(allowed.error().text(), "Command get_start_state not allowed by ACL");
  }
}

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tevara-dispatch-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    shared_.access =
        std::make_shared<AccessState>("0123456789abcdef0123456789abcdef", std::nullopt);
    shared_.services = make_services();
    shared_.commands = command_table(shared_.access, *shared_.services);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(dir_);
  }
  platform::CommandReply call(std::string name, std::string body,
                              std::string content_type = "text/plain;charset=UTF-8") {
    platform::CommandCall c{.name = std::move(name),
                            .window_label = "main",
                            .caller = "tevara://tevara.localhost",
                            .body = std::move(body),
                            .content_type = std::move(content_type),
                            .header = [](std::string_view) { return std::nullopt; }};
    return dispatch_command(c, shared_);
  }
  std::filesystem::path dir_;
  Shared shared_;
};

TEST_F(DispatcherTest, StartCommandsWithTheirJsonArguments) {
  auto saved = call("set_server_url", R"({"url":" localhost:8080/ "})");
  ASSERT_TRUE(saved.ok()) << saved.error().text();
  EXPECT_EQ(*saved, R"("http://localhost:8080")");
  EXPECT_EQ(shared_.access->allowed_origin(), "http://localhost:8080");
  auto state = call("get_start_state", "");
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(*state, R"({"server_url":"http://localhost:8080","custom":true,"opened_once":false})");

  auto refused = call("set_server_url", R"({"url":"http://shop.example"})");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "not_secure");
  EXPECT_FALSE(call("set_server_url", "not json").ok());
  EXPECT_FALSE(call("no_such_command", "{}").ok());
}

TEST_F(DispatcherTest, PrintReceiptTakesRawBytes) {
  // A JSON text body is not a bitmap.
  auto printed = call("print_receipt", "{}");
  ASSERT_FALSE(printed.ok());
  EXPECT_EQ(printed.error().text(), "bad_request");
  // Raw bytes without a size are refused before any printer is asked.
  printed = call("print_receipt", std::string(16, '\xff'), "");
  ASSERT_FALSE(printed.ok());
  EXPECT_EQ(printed.error().text(), "bad_request");
}

}  // namespace
}  // namespace tevara::app
