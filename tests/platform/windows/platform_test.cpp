// The Windows platform layer, run under Wine: settings files, the temporary
// folder, the machine checks against the real system calls and dialogs.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "dialog_watcher.h"
#include "lib/manifest.h"
#include "lib/settings.h"
#include "lib/startup_checks.h"
#include "platform/settings_files.h"
#include "platform/windows/known_folders.h"
#include "platform/windows/machine_checks_windows.h"
#include "platform/windows/text.h"
#include "platform/windows/window.h"

namespace tevara {
namespace {

namespace fs = std::filesystem;
using platform::windows::narrow;
using platform::windows::wide;
using ::testing::ElementsAre;
using ::testing::EndsWith;

// A fresh folder under the user's temporary folder.
class TempDir {
 public:
  TempDir() {
    auto temp = platform::windows::temp_folder();
    path_ = *temp / (L"tevara-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                     std::to_wstring(counter_++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- Settings files ------------------------------------------------------------

TEST(WindowsSettings, ConfigFolderIsRoamingAppData) {
  platform::OsSettingsFiles files;
  auto root = files.config_root();
  ASSERT_TRUE(root.ok()) << root.error().text();
  EXPECT_THAT(narrow(root->wstring()), EndsWith("AppData\\Roaming"));
  EXPECT_TRUE(fs::is_directory(*root));
  auto path = config_path(files);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, *root / "app.tevara.desktop" / "config.json");
}

TEST(WindowsSettings, SaveReplacesTheFileWhole) {
  TempDir dir;
  platform::OsSettingsFiles files;
  fs::path path = dir.path() / "nested" / "app.tevara.desktop" / "config.json";
  AppConfig first{std::string("https://شركة.example"), false};
  ASSERT_TRUE(save_config(files, path, first).ok());
  EXPECT_EQ(load_config(files, path), first);
  EXPECT_EQ(slurp(path), serialize_config(first));
  AppConfig second{std::nullopt, true};
  ASSERT_TRUE(save_config(files, path, second).ok());
  EXPECT_EQ(load_config(files, path), second);
  EXPECT_EQ(slurp(path), "{\n  \"server_url\": null,\n  \"opened_once\": true\n}");
  EXPECT_FALSE(fs::exists(dir.path() / "nested" / "app.tevara.desktop" / "config.json.tmp"));
  EXPECT_FALSE(files.read_file(dir.path() / "missing.json").has_value());
}

TEST(WindowsSettings, FailedReplaceKeepsTheOldFile) {
  TempDir dir;
  platform::OsSettingsFiles files;
  fs::path path = dir.path() / "config.json";
  ASSERT_TRUE(save_config(files, path, AppConfig{std::string("https://a.example"), true}).ok());
  // Hold the settings file open without delete sharing: the move cannot replace it.
  HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Status saved = save_config(files, path, AppConfig{std::string("https://b.example"), false});
  CloseHandle(held);
  ASSERT_FALSE(saved.ok());
  EXPECT_THAT(saved.error().text(), ::testing::HasSubstr("could not replace"));
  EXPECT_EQ(load_config(files, path), (AppConfig{std::string("https://a.example"), true}));
  EXPECT_EQ(parse_config(slurp(dir.path() / "config.json.tmp")),
            (AppConfig{std::string("https://b.example"), false}));
}

TEST(WindowsPaths, TemporaryAndExecutableFolders) {
  auto temp = platform::windows::temp_folder();
  ASSERT_TRUE(temp.has_value());
  EXPECT_TRUE(fs::is_directory(*temp));
  auto exe = platform::windows::executable_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_THAT(narrow(exe->filename().wstring()), EndsWith(".exe"));
  EXPECT_TRUE(fs::is_regular_file(*exe));
}

TEST(WindowsPaths, WebEngineUserDataFolder) {
  auto folder = platform::windows::web_engine_user_data_folder(manifest().identifier);
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(fs::is_directory(*folder));
  EXPECT_EQ(folder->filename(), "app.tevara.desktop");
  EXPECT_THAT(narrow(folder->parent_path().wstring()), EndsWith("AppData\\Local"));
}

// ---- Web engine probe -----------------------------------------------------------

struct Recorder {
  std::vector<startup::Dialog> shown;
  int answer = IDOK;
  platform::windows::ShowDialog show() {
    return [this](const startup::Dialog& d) {
      shown.push_back(d);
      return answer;
    };
  }
};

TEST(WebEngineProbe, NoFolderOrAFileMeansNoProbe) {
  TempDir dir;
  Recorder rec;
  EXPECT_TRUE(platform::windows::probe_web_engine(dir.path(), rec.show()));
  EXPECT_TRUE(platform::windows::probe_web_engine(std::nullopt, rec.show()));
  std::ofstream(dir.path() / "webview2-fixed") << "not a folder";
  EXPECT_TRUE(platform::windows::probe_web_engine(dir.path(), rec.show()));
  EXPECT_FALSE(platform::windows::fixed_runtime_folder(dir.path()).has_value());
  EXPECT_TRUE(rec.shown.empty());
}

TEST(WebEngineProbe, EmptyFolderShowsTheEngineDialog) {
  TempDir dir;
  fs::create_directory(dir.path() / "webview2-fixed");
  Recorder rec;
  EXPECT_FALSE(platform::windows::probe_web_engine(dir.path(), rec.show()));
  ASSERT_EQ(rec.shown.size(), 1u);
  const startup::Dialog& d = rec.shown[0];
  EXPECT_EQ(d.kind, startup::DialogKind::kEngineError);
  EXPECT_EQ(d.style, 0x00180010u);
  // No WebView2Loader.dll beside the "executable": ERROR_MOD_NOT_FOUND.
  std::string version = startup::windows_version_text(platform::windows::read_os_version());
  EXPECT_EQ(d.text, startup::engine_error_dialog(0x8007007Eu, version, false,
                                                 narrow((dir.path() / "webview2-fixed").wstring()))
                        .text);
  // An engine file (not a folder) turns the line to "نعم".
  std::ofstream(dir.path() / "webview2-fixed" / "msedgewebview2.exe") << "MZ";
  rec.shown.clear();
  EXPECT_FALSE(platform::windows::probe_web_engine(dir.path(), rec.show()));
  ASSERT_EQ(rec.shown.size(), 1u);
  EXPECT_THAT(rec.shown[0].text, ::testing::HasSubstr("ملف المحرك موجود: نعم\n"));
}

TEST(WebEngineProbe, ALoaderWithoutTheFunctionFails) {
  // A DLL that is not the WebView2 loader: the function is missing.
  TempDir dir;
  fs::create_directory(dir.path() / "webview2-fixed");
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  fs::copy_file(fs::path(system) / "version.dll", dir.path() / "WebView2Loader.dll");
  EXPECT_EQ(platform::windows::query_fixed_runtime(dir.path(), dir.path() / "webview2-fixed").code,
            0x8007007Fu);  // ERROR_PROC_NOT_FOUND
}

TEST(WebEngineProbe, RealMessageBoxShowsTheText) {
  TempDir dir;
  fs::create_directory(dir.path() / "webview2-fixed");
  std::vector<startup::Dialog> built;
  testing::DialogWatcher watcher(IDOK);
  bool go_on = platform::windows::probe_web_engine(dir.path(), [&](const startup::Dialog& d) {
    built.push_back(d);
    return platform::windows::show_message_box(d);
  });
  watcher.stop();
  EXPECT_FALSE(go_on);
  ASSERT_EQ(built.size(), 1u);
  ASSERT_EQ(watcher.texts().size(), 1u);
  EXPECT_EQ(watcher.captions()[0], L"تيفارا");
  // The message box shows line feeds as they are.
  EXPECT_EQ(narrow(watcher.texts()[0]), built[0].text);
  std::printf("text control style 0x%08lX, extended 0x%08lX\n",
              static_cast<unsigned long>(watcher.text_styles()[0]),
              static_cast<unsigned long>(watcher.text_ex_styles()[0]));
}

// ---- Windows version -----------------------------------------------------------

TEST(WindowsVersion, RtlGetVersionText) {
  auto version = platform::windows::read_os_version();
  ASSERT_TRUE(version.has_value());
  std::string text = startup::windows_version_text(version);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d+\.\d+\.\d+( \S.*\S|\s?\S)?)"))) << text;
  EXPECT_GE(version->major, 6u);
}

// Wine reports the Windows version configured for a program; the test runs
// itself again as Windows 7 SP1 and as Windows 10 (the service-pack text empty).
TEST(WindowsVersion, Windows7AndWindows10Texts) {
  if (auto expected = platform::windows::environment_variable(L"TEVARA_EXPECT_VERSION")) {
    EXPECT_EQ(startup::windows_version_text(platform::windows::read_os_version()),
              narrow(*expected));
    return;
  }
  auto exe = platform::windows::executable_path();
  ASSERT_TRUE(exe.has_value());
  std::wstring key = L"Software\\Wine\\AppDefaults\\" + exe->filename().wstring();
  struct Case {
    const wchar_t* wine_version;
    const wchar_t* text;
  } cases[] = {{L"win7", L"6.1.7601 Service Pack 1"},
               {L"win10", L"10.0.18362"}};  // Wine 8 reports build 18362
  for (const Case& c : cases) {
    HKEY hkey = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &hkey, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(hkey, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.wine_version),
                   static_cast<DWORD>((wcslen(c.wine_version) + 1) * sizeof(wchar_t)));
    RegCloseKey(hkey);
    SetEnvironmentVariableW(L"TEVARA_EXPECT_VERSION", c.text);
    std::wstring command =
        L"\"" + exe->wstring() + L"\" --gtest_filter=WindowsVersion.Windows7AndWindows10Texts";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &si, &pi));
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    SetEnvironmentVariableW(L"TEVARA_EXPECT_VERSION", nullptr);
    EXPECT_EQ(code, 0u) << narrow(c.text);
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

// ---- Clock check ------------------------------------------------------------------

TEST(ClockCheck, DialogOnlyBeforeTheThreshold) {
  const std::int64_t threshold = startup::clock_threshold_filetime(manifest().build_epoch);
  struct Case {
    std::uint64_t now;
    bool dialog;
  } cases[] = {{static_cast<std::uint64_t>(threshold) - 10000000u, true},
               {static_cast<std::uint64_t>(threshold) - 1u, true},
               {static_cast<std::uint64_t>(threshold), false},
               {platform::windows::system_time_filetime(), false}};
  for (const Case& c : cases) {
    Recorder rec;
    platform::windows::check_clock(c.now, threshold, rec.show());
    ASSERT_EQ(rec.shown.size(), c.dialog ? 1u : 0u) << c.now;
    if (c.dialog) {
      EXPECT_EQ(rec.shown[0].kind, startup::DialogKind::kClock);
    }
  }
}

TEST(ClockCheck, SystemTimeIsUtcFiletime) {
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  std::uint64_t coarse = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  std::uint64_t now = platform::windows::system_time_filetime();
  EXPECT_LT(now > coarse ? now - coarse : coarse - now, 50000000u);  // within 5 s
  std::int64_t unix_now = static_cast<std::int64_t>(time(nullptr));
  EXPECT_NEAR(static_cast<double>((now - startup::kFiletimeOfUnixEpoch) / 10000000),
              static_cast<double>(unix_now), 5.0);
}

// ---- Root certificate check ---------------------------------------------------------

startup::RootCertificate unknown_root() {
  static const std::uint8_t der[] = {0x30, 0x03, 0x02, 0x01, 0x01};
  return {
      "tevara-test-root.der", "Not a root", der, {0xDE, 0xAD, 0xBE, 0xEF, 1,  2,  3,  4,  5,  6,
                                                  7,    8,    9,    10,   11, 12, 13, 14, 15, 16}};
}

TEST(RootCheck, TheStoreHoldsBothIsrgRoots) {
  for (const startup::RootCertificate& root : startup::root_certificates()) {
    EXPECT_EQ(platform::windows::store_has_root(root), std::optional<bool>(true)) << root.name;
  }
  EXPECT_EQ(platform::windows::store_has_root(unknown_root()), std::optional<bool>(false));
  Recorder rec;
  platform::windows::check_roots(startup::root_certificates(), rec.show());
  EXPECT_TRUE(rec.shown.empty());
}

TEST(RootCheck, AnswerNoEndsTheCheck) {
  startup::RootCertificate roots[] = {unknown_root()};
  Recorder rec;
  rec.answer = IDNO;
  platform::windows::check_roots(roots, rec.show());
  ASSERT_EQ(rec.shown.size(), 1u);
  EXPECT_EQ(rec.shown[0].kind, startup::DialogKind::kQuestion);
  EXPECT_FALSE(fs::exists(*platform::windows::temp_folder() / "tevara-roots"));
}

TEST(RootCheck, AnswerYesRunsTheCommandAndChecksAgain) {
  startup::RootCertificate roots[] = {unknown_root()};
  std::vector<startup::DialogKind> kinds;
  fs::path work = *platform::windows::temp_folder() / "tevara-roots";
  platform::windows::check_roots(roots, [&](const startup::Dialog& d) {
    kinds.push_back(d.kind);
    if (d.kind == startup::DialogKind::kQuestion) return IDYES;
    return IDOK;
  });
  // The command ran (Wine starts it without an approval prompt) and the
  // working folder is gone; the made-up root is still missing: refusal.
  EXPECT_THAT(kinds, ElementsAre(startup::DialogKind::kQuestion, startup::DialogKind::kRefusal));
  EXPECT_FALSE(fs::exists(work));
  std::error_code ec;
  fs::remove_all(work, ec);
}

}  // namespace
}  // namespace tevara
