#include "lib/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/settings_files.h"

namespace tevara {
namespace {

namespace fs = std::filesystem;

TEST(ParseConfig, ReadsWellFormedFiles) {
  struct Case {
    const char* text;
    AppConfig expected;
  } cases[] = {
      {R"({"server_url":"https://shop.example","opened_once":true})",
       {"https://shop.example", true}},
      {R"({"opened_once":true})", {std::nullopt, true}},
      {R"({"server_url":null,"opened_once":false})", {std::nullopt, false}},
      {" \t\r\n{\"server_url\":\"\"}\n\n", {"", false}},
      {R"({"server_url":"not an address","opened_once":false})", {"not an address", false}},
      {R"({"third":{"server_url":1,"x":[1,{"a":2}]},"opened_once":true})", {std::nullopt, true}},
      {R"({"server_url":"https://\u0645\u062d\u0644.example"})",
       {"https://\xD9\x85\xD8\xAD\xD9\x84.example", false}},
      {"{}", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_config(c.text), c.expected) << c.text;
  }
}

TEST(ParseConfig, AnyFaultGivesTheDefaults) {
  const std::string broken[] = {
      "",
      "\xEF\xBB\xBF{\"opened_once\":true}",  // byte-order mark
      "42",
      "\"https://shop.example\"",
      "[{\"opened_once\":true}]",
      "{\"opened_once\":true} x",
      "{\"opened_once\":true}{}",
      "{\"opened_once\":\"true\"}",
      "{\"opened_once\":1}",
      "{\"server_url\":5,\"opened_once\":true}",
      "{\"server_url\":[\"a\"],\"opened_once\":true}",
      "{\"server_url\":{},\"opened_once\":true}",
      "{\"opened_once\":true,\"opened_once\":true}",
      "{\"server_url\":\"a\",\"opened_once\":true,\"server_url\":\"a\"}",
      "{\"server_url\":\"\xC3\x28\",\"opened_once\":true}",  // invalid UTF-8
      "{\"opened_once\":true,\"x\":\"\xFF\"}",
      "{\"opened_once\":true",
      "{\"opened_once\":true,}",
      std::string("{\"opened_once\":true}\0", 21),
  };
  for (const std::string& text : broken) {
    EXPECT_EQ(parse_config(text), AppConfig{}) << text;
  }
}

TEST(SerializeConfig, WritesTheTwoSpaceForm) {
  EXPECT_EQ(serialize_config({}), "{\n  \"server_url\": null,\n  \"opened_once\": false\n}");
  EXPECT_EQ(
      serialize_config({"https://\xD9\x85.example/a\"b\\", true}),
      "{\n  \"server_url\": \"https://\xD9\x85.example/a\\\"b\\\\\",\n  \"opened_once\": true\n}");
  const AppConfig round{"http://localhost:8080/pos", true};
  EXPECT_EQ(parse_config(serialize_config(round)), round);
}

#ifndef _WIN32  // the Windows store is tested in tests/platform/windows
// The real Linux store in a temporary XDG_CONFIG_HOME.
class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("tevara-settings-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

  static std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path root_;
  platform::OsSettingsFiles files_;
};

TEST_F(SettingsStore, PathFollowsXdgConfigHome) {
  auto path = config_path(files_);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, root_ / "app.tevara.desktop" / "config.json");
}

TEST_F(SettingsStore, FirstSaveCreatesFolderAndFileAndDropsUnknownMembers) {
  const fs::path path = *config_path(files_);
  EXPECT_EQ(load_config(files_, path), AppConfig{});
  ASSERT_TRUE(save_config(files_, path, {"https://shop.example", true}).ok());
  EXPECT_EQ(slurp(path),
            "{\n  \"server_url\": \"https://shop.example\",\n  \"opened_once\": true\n}");
  EXPECT_FALSE(fs::exists(path.parent_path() / "config.json.tmp"));

  std::ofstream(path) << R"({"server_url":"https://a.example","extra":1})";
  AppConfig loaded = load_config(files_, path);
  EXPECT_EQ(loaded, (AppConfig{"https://a.example", false}));
  ASSERT_TRUE(save_config(files_, path, loaded).ok());
  EXPECT_EQ(slurp(path).find("extra"), std::string::npos);
}

// A store whose atomic replace fails: the old file must stay whole and the
// temporary file must hold the new text.
class FailingReplace : public platform::OsSettingsFiles {
 public:
  Status replace_file(const fs::path&, const fs::path&) override {
    return fail("could not replace: Device or resource busy");
  }
};

TEST_F(SettingsStore, FailedRenameKeepsTheOldFile) {
  const fs::path path = *config_path(files_);
  ASSERT_TRUE(save_config(files_, path, {"https://old.example", true}).ok());
  const std::string before = slurp(path);

  FailingReplace failing;
  Status saved = save_config(failing, path, {"https://new.example", false});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "could not replace: Device or resource busy");
  EXPECT_EQ(slurp(path), before);
  EXPECT_EQ(slurp(path.parent_path() / "config.json.tmp"),
            serialize_config({"https://new.example", false}));
}

TEST_F(SettingsStore, RealRenameFailureIsReported) {
  const fs::path path = *config_path(files_);
  // config.json is a non-empty folder: rename(2) cannot replace it.
  fs::create_directories(path / "keep");
  Status saved = save_config(files_, path, {"https://new.example", false});
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().find("could not replace"), std::string::npos) << saved.error();
  EXPECT_TRUE(fs::is_directory(path / "keep"));
  EXPECT_EQ(slurp(path.parent_path() / "config.json.tmp"),
            serialize_config({"https://new.example", false}));
}

TEST_F(SettingsStore, UnwritableFolderIsReported) {
  // The configuration root is a file, so the folder cannot be made.
  fs::remove_all(root_);
  std::ofstream(root_) << "x";
  Status saved = save_config(files_, *config_path(files_), {});
  EXPECT_FALSE(saved.ok());
  fs::remove(root_);
}

TEST_F(SettingsStore, NoConfigurationFolder) {
  ::unsetenv("XDG_CONFIG_HOME");
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::unsetenv("HOME");
  auto path = config_path(files_);
  if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
  ASSERT_FALSE(path.ok());
  EXPECT_NE(path.error().find("configuration folder"), std::string::npos);
}

#endif  // _WIN32

}  // namespace
}  // namespace tevara
