// The five start commands on the real settings store (a temporary
// XDG_CONFIG_HOME) with a real AccessState.
#include "lib/commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/server_address.h"
#include "platform/settings_files.h"

namespace tevara {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string origin_of_default() {
  return *server_origin(*default_server_url());
}

class StartCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tevara-commands-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_xdg_ = old;
    if (const char* old = std::getenv("HOME")) old_home_ = old;
    if (const char* old = std::getenv("XDG_CONFIG_DIRS")) old_dirs_ = old;
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    // Two machine folders of this test's own, searched in this order.
    const std::string dirs =
        (root_ / "machine-a").string() + ":relative/ignored:" + (root_ / "machine-b").string();
    ::setenv("XDG_CONFIG_DIRS", dirs.c_str(), 1);
    file_ = root_ / "app.tevara.desktop" / "config.json";
  }
  void TearDown() override {
    restore("XDG_CONFIG_HOME", old_xdg_);
    restore("HOME", old_home_);
    restore("XDG_CONFIG_DIRS", old_dirs_);
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  void write_settings(const std::string& text) {
    fs::create_directories(file_.parent_path());
    std::ofstream(file_, std::ios::binary) << text;
  }
  // The machine's preset in machine folder "a" or "b".
  void write_preset(const char* folder, const std::string& text) {
    const fs::path preset =
        root_ / (std::string("machine-") + folder) / "app.tevara.desktop" / "config.json";
    fs::create_directories(preset.parent_path());
    std::ofstream(preset, std::ios::binary) << text;
  }
  static std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::optional<std::string> settings_text() const { return read_text(file_); }
  AppConfig settings() const { return parse_config(settings_text().value_or("")); }
  // The settings file's identity: every save renames a new file over it.
  std::pair<ino_t, std::int64_t> file_identity() const {
    struct stat info {};
    if (::stat(file_.c_str(), &info) != 0) return {0, 0};
    return {info.st_ino, info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
  }
  // Makes every save fail at the rename: config.json is a folder.
  void block_saves() {
    fs::remove(file_);
    fs::create_directories(file_);
  }
  // Makes config_path fail: no XDG_CONFIG_HOME and no HOME.
  void remove_config_folder() {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
  }

  platform::OsSettingsFiles files_;
  AccessState access_{"0123456789abcdef0123456789abcdef", "https://before.example"};
  fs::path root_, file_;
  std::optional<std::string> old_xdg_, old_home_, old_dirs_;
};

TEST_F(StartCommands, FirstRunStateIsTheDefaultServer) {
  CommandResult state = get_start_state(files_);
  ASSERT_TRUE(state.ok()) << state.error().text();
  EXPECT_EQ(state->dump(), R"({"server_url":")" + *default_server_url() +
                               R"(","custom":false,"opened_once":false})");
  EXPECT_EQ(*get_server_url(files_), json(*default_server_url()));
  EXPECT_FALSE(settings_text());  // reading writes nothing
}

TEST_F(StartCommands, SetServerUrlNormalisesSavesAndMovesTheOrigin) {
  CommandResult result = set_server_url(files_, &access_, "  Shop.Example:8443/pos/?a=1#x ");
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(*result, json("https://shop.example:8443/pos"));
  EXPECT_EQ(settings_text(), serialize_config({"https://shop.example:8443/pos", false}));
  EXPECT_EQ(access_.allowed_origin(), "https://shop.example:8443");
  EXPECT_EQ(access_.snapshot().token, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(get_start_state(files_)->dump(),
            R"({"server_url":"https://shop.example:8443/pos","custom":true,"opened_once":false})");
  EXPECT_EQ(*get_server_url(files_), json("https://shop.example:8443/pos"));
}

TEST_F(StartCommands, SetServerUrlKeepsTheFlagOnlyForTheAddressInEffect) {
  struct Case {
    std::optional<std::string> saved;
    bool opened_once;
    std::string typed;
    bool flag_after;
  } cases[] = {
      {"https://shop.example/pos", true, " shop.example/pos/ ", true},
      {"https://shop.example/pos", true, "https://shop.example", false},
      {"https://shop.example/pos", true, "other.example", false},
      {"https://shop.example/pos", false, "shop.example/pos", false},
      // No saved address: the default is in effect.
      {std::nullopt, true, *default_server_url(), true},
      {std::nullopt, true, "shop.example", false},
      // The saved text is compared exactly, not normalised again.
      {"https://SHOP.example", true, "https://shop.example", false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(save_config(files_, file_, {c.saved, c.opened_once}).ok());
    CommandResult result = set_server_url(files_, &access_, c.typed);
    ASSERT_TRUE(result.ok()) << c.typed << ": " << result.error().text();
    EXPECT_EQ(settings(), (AppConfig{result->get<std::string>(), c.flag_after})) << c.typed;
  }
}

TEST_F(StartCommands, DefaultServerChosenExplicitlyIsCustom) {
  ASSERT_TRUE(set_server_url(files_, &access_, *default_server_url()).ok());
  EXPECT_EQ(settings().server_url, default_server_url());
  json state = *get_start_state(files_);
  EXPECT_EQ(state["custom"], true);
  EXPECT_EQ(state["server_url"], *default_server_url());
}

TEST_F(StartCommands, RefusedAddressChangesNothing) {
  write_settings(serialize_config({"https://shop.example", true}));
  const auto before = file_identity();
  for (const auto& [typed, code] : std::vector<std::pair<std::string, std::string>>{
           {" \xC2\xA0", "empty"}, {"http://shop.example", "not_secure"}, {"a b", "invalid"}}) {
    CommandResult result = set_server_url(files_, &access_, typed);
    ASSERT_FALSE(result.ok()) << typed;
    EXPECT_EQ(result.error().text(), code);
  }
  EXPECT_EQ(file_identity(), before);
  EXPECT_EQ(settings(), (AppConfig{"https://shop.example", true}));
  EXPECT_EQ(access_.allowed_origin(), "https://before.example");
}

TEST_F(StartCommands, ClearServerUrlAlwaysDropsTheFlag) {
  for (const AppConfig& before :
       {AppConfig{"https://shop.example", true}, AppConfig{std::nullopt, true},
        AppConfig{*default_server_url(), true}, AppConfig{"", false}}) {
    ASSERT_TRUE(save_config(files_, file_, before).ok());
    access_.set_allowed_origin("https://shop.example");
    CommandResult result = clear_server_url(files_, &access_);
    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(*result, json(nullptr));
    EXPECT_EQ(settings_text(), serialize_config(AppConfig{}));
    EXPECT_EQ(access_.allowed_origin(), origin_of_default());
  }
  EXPECT_EQ(get_start_state(files_)->dump(), R"({"server_url":")" + *default_server_url() +
                                                 R"(","custom":false,"opened_once":false})");
}

TEST_F(StartCommands, ClearServerUrlMovesTheOriginBeforeItCanFail) {
  remove_config_folder();
  CommandResult no_folder = clear_server_url(files_, &access_);
  ASSERT_FALSE(no_folder.ok());
  EXPECT_EQ(no_folder.error().text(), config_path(files_).error().text());
  EXPECT_EQ(access_.allowed_origin(), origin_of_default());

  ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  block_saves();
  access_.set_allowed_origin("https://shop.example");
  CommandResult failed_save = clear_server_url(files_, &access_);
  ASSERT_FALSE(failed_save.ok());
  EXPECT_NE(failed_save.error().text().find("could not replace"), std::string::npos)
      << failed_save.error().text();
  EXPECT_EQ(access_.allowed_origin(), origin_of_default());

  // Without an AccessState the command still saves.
  fs::remove(file_);
  ASSERT_TRUE(clear_server_url(files_, nullptr).ok());
  EXPECT_EQ(settings_text(), serialize_config(AppConfig{}));
}

TEST_F(StartCommands, MarkOpenedTwiceSavesOnce) {
  write_settings(serialize_config({"https://shop.example", false}));
  ASSERT_TRUE(mark_opened(files_).ok());
  EXPECT_EQ(settings_text(), serialize_config({"https://shop.example", true}));
  const auto first = file_identity();
  CommandResult again = mark_opened(files_);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, json(nullptr));
  EXPECT_EQ(file_identity(), first);
}

TEST_F(StartCommands, MarkOpenedOnTheDefaultKeepsTheAddressAbsent) {
  ASSERT_TRUE(mark_opened(files_).ok());
  EXPECT_EQ(settings_text(), serialize_config({std::nullopt, true}));
  EXPECT_EQ(get_start_state(files_)->dump(), R"({"server_url":")" + *default_server_url() +
                                                 R"(","custom":false,"opened_once":true})");
}

TEST_F(StartCommands, EmptySavedAddressIsStillSaved) {
  write_settings(R"({"server_url":"","opened_once":false})");
  EXPECT_EQ(get_start_state(files_)->dump(),
            R"({"server_url":"","custom":true,"opened_once":false})");
  EXPECT_EQ(*get_server_url(files_), json(""));
  ASSERT_TRUE(mark_opened(files_).ok());
  EXPECT_EQ(settings(), (AppConfig{"", true}));
}

TEST_F(StartCommands, MalformedFileReadsAsDefaultsAndSaysSo) {
  const std::string damaged = R"({"server_url":"https://shop.example","opened_once":"yes"})";
  write_settings(damaged);
  EXPECT_EQ(get_start_state(files_)->dump(),
            R"({"server_url":")" + *default_server_url() +
                R"(","custom":false,"opened_once":false,"settings_unreadable":true,)" +
                R"("settings_file":")" + file_.string() + R"(","settings_scope":"user"})");
  // Opening the fallback server saves nothing over the file.
  const auto before = file_identity();
  ASSERT_TRUE(mark_opened(files_).ok());
  EXPECT_EQ(settings_text(), damaged);
  EXPECT_EQ(file_identity(), before);
  EXPECT_FALSE(fs::exists(root_ / "app.tevara.desktop" / "config.json.unreadable"));
}

// Where the server comes from: the user's own file, else the first machine
// folder holding a readable preset, else the built-in default; and when the
// start page is told that settings could not be read.
TEST_F(StartCommands, TheUsersFileThenTheMachinesPresetThenTheDefault) {
  const std::string fallback = *default_server_url();
  // The members that name the file that could not be read.
  const std::string user_file =
      R"(,"settings_file":")" + file_.string() + R"(","settings_scope":"user"})";
  const std::string machine_file =
      R"(,"settings_file":")" +
      (root_ / "machine-a" / "app.tevara.desktop" / "config.json").string() +
      R"(","settings_scope":"machine"})";
  struct Case {
    const char* name;
    std::optional<std::string> user, preset_a, preset_b;
    std::string state;
  } cases[] = {
      {"nothing",
       {},
       {},
       {},
       R"({"server_url":")" + fallback + R"(","custom":false,"opened_once":false})"},
      {"a preset, typed as a user types",
       {},
       {},
       R"({"server_url":" POS.Shop.Example/till/ ","opened_once":true})",
       R"({"server_url":"https://pos.shop.example/till","custom":false,"opened_once":false})"},
      {"the first folder holding one",
       {},
       R"({"server_url":"https://a.example"})",
       R"({"server_url":"https://b.example"})",
       R"({"server_url":"https://a.example","custom":false,"opened_once":false})"},
      {"the user's own address wins",
       R"({"server_url":"http://localhost:8080","opened_once":true})",
       R"({"server_url":"https://a.example"})",
       {},
       R"({"server_url":"http://localhost:8080","custom":true,"opened_once":true})"},
      {"no address of the user's own",
       R"({"server_url":null,"opened_once":true})",
       R"({"server_url":"https://a.example"})",
       {},
       R"({"server_url":"https://a.example","custom":false,"opened_once":true})"},
      {"a trailing comma in the user's file",
       "{\n  \"server_url\": \"http://localhost:8080\",\n  \"opened_once\": true,\n}",
       {},
       R"({"server_url":"https://b.example"})",
       R"({"server_url":"https://b.example","custom":false,"opened_once":false,"settings_unreadable":true)" +
           user_file},
      {"a damaged user file and no preset",
       R"({"server_url":"http://localhost:8080",})",
       {},
       {},
       R"({"server_url":")" + fallback +
           R"(","custom":false,"opened_once":false,"settings_unreadable":true)" + user_file},
      {"a damaged preset decides for its folder",
       {},
       R"({"server_url":"https://a.example",})",
       R"({"server_url":"https://b.example"})",
       R"({"server_url":")" + fallback +
           R"(","custom":false,"opened_once":false,"settings_unreadable":true)" + machine_file},
      {"a preset that is not a server address",
       {},
       R"({"server_url":"http://shop.example"})",
       {},
       R"({"server_url":")" + fallback +
           R"(","custom":false,"opened_once":false,"settings_unreadable":true)" + machine_file},
      {"a damaged preset under the user's own address",
       R"({"server_url":"https://mine.example","opened_once":false})",
       R"([1,2])",
       {},
       R"({"server_url":"https://mine.example","custom":true,"opened_once":false})"},
      {"a preset without an address",
       {},
       R"({"server_url":null,"opened_once":true})",
       R"({"server_url":"https://b.example"})",
       R"({"server_url":")" + fallback + R"(","custom":false,"opened_once":false})"},
  };
  for (const Case& c : cases) {
    fs::remove_all(root_);
    fs::create_directories(root_);
    if (c.user) write_settings(*c.user);
    if (c.preset_a) write_preset("a", *c.preset_a);
    if (c.preset_b) write_preset("b", *c.preset_b);
    CommandResult state = get_start_state(files_);
    ASSERT_TRUE(state.ok()) << c.name << ": " << state.error().text();
    EXPECT_EQ(state->dump(), c.state) << c.name;
    EXPECT_EQ(*get_server_url(files_), json::parse(c.state)["server_url"]) << c.name;
  }
}

// The user's choice replaces a damaged file, whose bytes are kept beside it;
// "the default server" is the machine's preset where there is one.
TEST_F(StartCommands, AChoiceReplacesADamagedFileAndKeepsItsBytes) {
  const fs::path copy = root_ / "app.tevara.desktop" / "config.json.unreadable";
  const std::string damaged = "{\"server_url\": \"https://shop.example\", \"opened_once\": true,}";
  write_preset("b", R"({"server_url":"https://preset.example"})");

  write_settings(damaged);
  ASSERT_EQ(*set_server_url(files_, &access_, "https://shop.example"),
            json("https://shop.example"));
  EXPECT_EQ(settings(), (AppConfig{"https://shop.example", false}));
  EXPECT_EQ(read_text(copy), damaged);
  EXPECT_EQ(access_.allowed_origin(), "https://shop.example");
  // A save over a readable file keeps no copy of it.
  fs::remove(copy);
  ASSERT_TRUE(set_server_url(files_, &access_, "https://other.example").ok());
  EXPECT_FALSE(fs::exists(copy));

  write_settings("\xEF\xBB\xBF" + damaged);
  ASSERT_TRUE(clear_server_url(files_, &access_).ok());
  EXPECT_EQ(settings_text(), serialize_config({}));
  EXPECT_EQ(read_text(copy), "\xEF\xBB\xBF" + damaged);
  EXPECT_EQ(access_.allowed_origin(), "https://preset.example");
  EXPECT_EQ(get_start_state(files_)->dump(),
            R"({"server_url":"https://preset.example","custom":false,"opened_once":false})");
  // Once the file is whole again, opening the preset's server is remembered.
  ASSERT_TRUE(mark_opened(files_).ok());
  EXPECT_EQ(settings(), (AppConfig{std::nullopt, true}));
}

TEST_F(StartCommands, NoConfigurationFolderFailsEveryCommand) {
  remove_config_folder();
  const std::string reason = config_path(files_).error().text();
  ASSERT_FALSE(reason.empty());
  for (CommandResult result :
       {get_server_url(files_), set_server_url(files_, &access_, "shop.example"),
        mark_opened(files_), get_start_state(files_)}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), reason);
  }
  EXPECT_EQ(access_.allowed_origin(), "https://before.example");
  // An address error comes first, before the folder is looked up.
  EXPECT_EQ(set_server_url(files_, &access_, "").error().text(), "empty");
}

TEST_F(StartCommands, FailedSaveReturnsTheErrorAndKeepsTheOrigin) {
  block_saves();
  CommandResult set = set_server_url(files_, &access_, "shop.example");
  ASSERT_FALSE(set.ok());
  EXPECT_NE(set.error().text().find("could not replace"), std::string::npos) << set.error().text();
  EXPECT_NE(set.error().text().find("Is a directory"), std::string::npos) << set.error().text();
  EXPECT_EQ(access_.allowed_origin(), "https://before.example");

  CommandResult mark = mark_opened(files_);
  ASSERT_FALSE(mark.ok());
  EXPECT_EQ(mark.error().text(), set.error().text());
}

TEST_F(StartCommands, TheTableRunsEachRowOnItsJsonBody) {
  // The fixture's own files and record, borrowed by the table.
  const CommandTable table =
      start_commands(std::shared_ptr<SettingsFiles>(&files_, [](SettingsFiles*) {}),
                     std::shared_ptr<AccessState>(&access_, [](AccessState*) {}));
  const auto run = [&](std::string_view name, const json& args) {
    return run_command(table, name, args.dump(), "text/plain;charset=UTF-8", nullptr);
  };
  std::vector<std::string> names;
  for (const Command& command : table) {
    names.push_back(command.name);
    EXPECT_EQ(command.body, CommandBody::kJson) << command.name;
    EXPECT_EQ(command.callers, CommandCallers::kLocalPages) << command.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"get_start_state", "get_server_url", "set_server_url",
                                             "clear_server_url", "mark_opened"}));

  CommandResult set = run("set_server_url", json{{"url", "localhost:8080"}});
  ASSERT_TRUE(set.ok()) << set.error().text();
  EXPECT_EQ(*set, json("http://localhost:8080"));
  EXPECT_EQ(access_.allowed_origin(), "http://localhost:8080");
  const auto saved = file_identity();

  for (const json& args :
       {json::object(), json{{"url", 5}}, json{{"url", nullptr}}, json{{"url", json::array({"a"})}},
        json{{"address", "shop.example"}}, json("shop.example"), json(nullptr)}) {
    CommandResult result = run("set_server_url", args);
    ASSERT_FALSE(result.ok()) << args.dump();
    EXPECT_EQ(result.error().text(),
              "invalid args `url` for command `set_server_url`: expected a string");
  }
  CommandResult not_json = run_command(table, "set_server_url", "{url", "text/plain", nullptr);
  ASSERT_FALSE(not_json.ok());
  EXPECT_EQ(not_json.error().text(),
            "invalid args for command `set_server_url`: the body is not JSON");
  EXPECT_EQ(file_identity(), saved);
  EXPECT_EQ(access_.allowed_origin(), "http://localhost:8080");

  EXPECT_EQ(run("get_server_url", json::object())->dump(), R"("http://localhost:8080")");
  // An empty body is the empty arguments object.
  EXPECT_EQ(run_command(table, "get_start_state", "", "", nullptr)->dump(),
            R"({"server_url":"http://localhost:8080","custom":true,"opened_once":false})");
  ASSERT_TRUE(run("mark_opened", json::object()).ok());
  EXPECT_TRUE(settings().opened_once);
  ASSERT_TRUE(run("clear_server_url", json::object()).ok());
  EXPECT_EQ(settings(), AppConfig{});
  EXPECT_EQ(access_.allowed_origin(), origin_of_default());

  CommandResult unknown = run("print_everything", json::object());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().text(), "command print_everything not found");
}

}  // namespace
}  // namespace tevara
