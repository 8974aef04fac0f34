// The settings store on the real Linux file operations, in a temporary
// XDG_CONFIG_HOME (the Windows store is tested under Wine in
// tests/platform/windows).
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "lib/settings.h"
#include "platform/settings_files.h"

namespace tevara {
namespace {

namespace fs = std::filesystem;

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

// The machine folders follow the XDG base-directory rules.
TEST_F(SettingsStore, MachineFoldersFollowXdgConfigDirs) {
  const char* old = std::getenv("XDG_CONFIG_DIRS");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  struct Row {
    const char* value;  // nullptr: unset
    std::vector<fs::path> roots;
  } rows[] = {
      {nullptr, {"/etc/xdg"}},
      {"", {"/etc/xdg"}},
      {"/opt/a:/etc/xdg", {"/opt/a", "/etc/xdg"}},
      {"relative:/opt/b::/opt/c/", {"/opt/b", "/opt/c/"}},
      {"relative", {}},
  };
  for (const Row& row : rows) {
    if (row.value) {
      ::setenv("XDG_CONFIG_DIRS", row.value, 1);
    } else {
      ::unsetenv("XDG_CONFIG_DIRS");
    }
    EXPECT_EQ(files_.machine_config_roots(), row.roots) << (row.value ? row.value : "unset");
  }
  if (saved) {
    ::setenv("XDG_CONFIG_DIRS", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_DIRS");
  }
}

// A store whose atomic replace fails: the old file must stay whole and the
// temporary file must hold the new text.
class FailingReplace : public platform::OsSettingsFiles {
 public:
  Status replace_file(const fs::path&, const fs::path&) override {
    return fail(Code::system, "could not replace: Device or resource busy");
  }
};

TEST_F(SettingsStore, FailedRenameKeepsTheOldFile) {
  const fs::path path = *config_path(files_);
  ASSERT_TRUE(save_config(files_, path, {"https://old.example", true}).ok());
  const std::string before = slurp(path);

  FailingReplace failing;
  Status saved = save_config(failing, path, {"https://new.example", false});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().text(), "could not replace: Device or resource busy");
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
  EXPECT_NE(saved.error().text().find("could not replace"), std::string::npos)
      << saved.error().text();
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
  EXPECT_NE(path.error().text().find("configuration folder"), std::string::npos);
}

}  // namespace
}  // namespace tevara
