// The update task and the install against a local HTTPS update server, with
// releases made by tools/make-release.sh and signed by minisign.
#include "updater/updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "lib/manifest.h"
#include "platform/linux/package_install.h"
#include "test_support.h"
#include "update_server.h"
#include "updater/semver.h"

namespace tevara::updater {
namespace {

namespace fs = std::filesystem;
using test::run;
using test::sh_quote;

using ::tevara::test::SeenRequest;
using UpdateServer = ::tevara::test::UpdateServerProcess;

// The build's version and releases above and below it.
std::string current() {
  return std::string(manifest().version);
}
std::string newer(int step = 1) {
  const std::optional<Version> v = parse_release_version(current());
  return std::to_string(v->major) + "." + std::to_string(v->minor + step) + ".0";
}

// The installer launcher's test double: real files in a test folder, and a
// record of the command instead of a start.
class FakeLauncher : public platform::InstallerLauncher {
 public:
  struct Record {
    std::vector<fs::path> folders;
    std::vector<fs::path> written;
    std::vector<platform::InstallerCommand> started;
    bool start_fails = false;
  };

  FakeLauncher(fs::path root, std::shared_ptr<Record> record)
      : root_(std::move(root)), record_(std::move(record)) {}

  Result<fs::path> create_temp_folder() override {
    std::string folder = (root_ / "tevara-update-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) return fail(Code::system, "mkdtemp");
    record_->folders.push_back(folder);
    return fs::path(folder);
  }
  Status write_file(const fs::path& path, std::span<const std::uint8_t> bytes) override {
    test::write_text(path, std::string(bytes.begin(), bytes.end()));
    record_->written.push_back(path);
    return {};
  }
  Status start(const platform::InstallerCommand& command) override {
    record_->started.push_back(command);
    if (record_->start_fails) return fail(Code::system, "cannot start");
    return {};
  }
  fs::path msiexec() override { return "C:\\Windows\\System32\\msiexec.exe"; }

 private:
  fs::path root_;
  std::shared_ptr<Record> record_;
};

class UpdateFlowTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    for (const char* name : {"a", "b"}) {
      run("minisign -G -W -p " + sh_quote(path(std::string(name) + ".pub")) + " -s " +
          sh_quote(path(std::string(name) + ".key")) + " >/dev/null");
    }
    // "r": the release key that the tests' build of the install helper trusts.
    for (const char* ext : {".pub", ".key"}) {
      fs::copy_file(fs::path(TEVARA_INSTALL_KEY_DIR) / (std::string("release") + ext),
                    *dir_ / (std::string("r") + ext));
    }
    server_ = new UpdateServer(*dir_ / "srv");
    ASSERT_TRUE(server_->ok());

    std::string setup = "MZ";
    for (int i = 0; i < 100000; ++i) setup += static_cast<char>(i % 251);
    test::write_text(*dir_ / "setup.exe", setup);
    installer_ = setup;
    release("good", "a", "v" + newer(), "setup.exe");
    release("equal", "a", current(), "setup.exe");
    release("older", "a", current() + "-beta.1", "setup.exe");
    release("otherkey", "b", newer(), "setup.exe");
    release("wrongversion", "a", newer(2), "setup.exe", newer());
    server_->put_file("/files/setup.exe", "files/setup.exe", setup);
    std::string altered = setup;
    altered[5000] ^= 0x20;
    server_->put_file("/files/altered.exe", "files/altered.exe", altered);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }

  static std::string path(const std::string& name) { return (*dir_ / name).string(); }
  static std::string name_of(const std::string& file) { return fs::path(file).filename().string(); }

  // Signs `file` with `key` through the release tool and serves the manifest
  // at /<name>/latest.json. `manifest_version` replaces the manifest's version.
  static void release(const std::string& name, const std::string& key, const std::string& version,
                      const std::string& file, const std::string& manifest_version = "",
                      const std::string& platform_key = "windows-x86_64-nsis") {
    const std::string out = path("release-" + name);
    run("bash " + sh_quote(TEVARA_PROJECT_DIR "/tools/make-release.sh") + " -s " +
        sh_quote(path(key + ".key")) + " -i " + sh_quote(path(file)) + " -v " + sh_quote(version) +
        " -u " + sh_quote(server_->url("/files/" + name_of(file))) + " -o " + sh_quote(out) +
        " -k " + platform_key + " >/dev/null");
    std::string manifest = test::read_text(fs::path(out) / "latest.json");
    if (!manifest_version.empty()) {
      const std::string from = "\"version\": \"" + version + "\"";
      manifest.replace(manifest.find(from), from.size(),
                       "\"version\": \"" + manifest_version + "\"");
    }
    manifests_[name] = manifest;
    server_->serve("/" + name + "/latest.json", manifest);
  }

  static std::string manifest_with_url(const std::string& name, const std::string& url) {
    std::string m = manifests_[name];
    const std::string from = server_->url("/files/setup.exe");
    m.replace(m.find(from), from.size(), url);
    return m;
  }

  static std::string pubkey(const std::string& key) {
    return run("base64 -w0 " + sh_quote(path(key + ".pub")));
  }

  struct Made {
    std::unique_ptr<Updater> updater;
    std::shared_ptr<FakeLauncher::Record> record;
    std::shared_ptr<int> exits;
  };

  // An updater with the build's settings except the endpoints, the key and the
  // download folder (a new one), looking for the Windows releases, a client
  // that trusts the test certificate, and the fake launcher.
  static Made make(std::vector<std::string> endpoints, std::vector<std::string> arguments = {},
                   bool trust_test_ca = true,
                   std::shared_ptr<PendingUpdateSlot> slot = std::make_shared<PendingUpdateSlot>(),
                   std::optional<fs::path> download_folder = std::nullopt) {
    UpdateConfig config = config_from_manifest();
    target_bundle(config, "nsis");
    config.endpoints = std::move(endpoints);
    config.pubkey = pubkey("a");
    static int folders = 0;
    config.download_folder = download_folder.value_or(*dir_ / ("dl-" + std::to_string(++folders)));
    auto record = std::make_shared<FakeLauncher::Record>();
    auto exits = std::make_shared<int>(0);
    std::optional<fs::path> ca;
    if (trust_test_ca) ca = UpdateServer::certificate();
    auto updater = std::make_unique<Updater>(
        std::move(config), platform::make_http_client(std::string(kUserAgent), ca),
        std::make_unique<FakeLauncher>(dir_->path(), record), std::move(arguments),
        [exits] { ++*exits; }, std::move(slot));
    return {std::move(updater), record, exits};
  }

  static test::TempDir* dir_;
  static UpdateServer* server_;
  static std::string installer_;
  static std::map<std::string, std::string> manifests_;
};

test::TempDir* UpdateFlowTest::dir_ = nullptr;
UpdateServer* UpdateFlowTest::server_ = nullptr;
std::string UpdateFlowTest::installer_;
std::map<std::string, std::string> UpdateFlowTest::manifests_;

TEST_F(UpdateFlowTest, StagesANewerSignedVersion) {
  Made m = make({server_->url("/good/latest.json")});
  server_->take_requests();
  ASSERT_TRUE(m.updater->start_staging().ok());
  ASSERT_TRUE(m.updater->start_staging().ok());  // once per start: the second call does nothing
  for (int i = 0; i < 600 && !m.updater->staged_update_version(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(m.updater->staged_update_version(), newer());
  EXPECT_EQ(m.updater->staged_update_version(), newer());  // reading changes nothing

  // Exactly two requests, each with "accept" and "user-agent" besides "Host".
  const std::vector<SeenRequest> seen = server_->take_requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/good/latest.json");
  EXPECT_EQ(seen[1].path, "/files/setup.exe");
  const char* accepts[] = {"application/json", "application/octet-stream"};
  for (std::size_t i = 0; i < 2; ++i) {
    const std::map<std::string, std::string> expected = {
        {"accept", accepts[i]},
        {"host", "127.0.0.1:" + std::to_string(server_->port())},
        {"user-agent", "tevara-desktop-update/" + current()},
    };
    EXPECT_EQ(seen[i].headers, expected);
  }
  EXPECT_EQ(std::string(kUserAgent).size(), 27u);
  EXPECT_TRUE(std::string(kUserAgent).ends_with("/" + std::string(manifest().version)));
}

TEST_F(UpdateFlowTest, StagesNothingWhenThereIsNoGoodUpdate) {
  server_->serve("/invalid/latest.json",
                 R"({"version":")" + newer() + R"(","platforms":{},"platforms":{}})");
  server_->serve("/notjson/latest.json", "<html>");
  server_->serve("/nocontent/latest.json", "", 204);
  server_->serve(
      "/nowindows/latest.json",
      R"({"version":")" + newer() +
          R"(","platforms":{"linux-x86_64":{"url":"https://127.0.0.1/x","signature":"x"}}})");
  server_->serve("/altered/latest.json",
                 manifest_with_url("good", server_->url("/files/altered.exe")));
  server_->serve("/missing/latest.json",
                 manifest_with_url("good", server_->url("/files/none.exe")));
  server_->serve("/plain/latest.json", manifest_with_url("good", "http://127.0.0.1:1/setup.exe"));
  server_->serve("/to-http/latest.json", "", 302, "http://127.0.0.1:1/good/latest.json");
  server_->serve("/to-https/latest.json", "", 302, server_->url("/good/latest.json"));

  struct Case {
    const char* what;
    std::vector<std::string> endpoints;
    bool trust_test_ca = true;
    std::optional<std::string> staged = std::nullopt;
  } cases[] = {
      {"newer version after a 404",
       {server_->url("/none/latest.json"), server_->url("/good/latest.json")},
       true,
       newer()},
      {"newer version after an invalid manifest",
       {server_->url("/invalid/latest.json"), server_->url("/good/latest.json")},
       true,
       newer()},
      {"redirect to https", {server_->url("/to-https/latest.json")}, true, newer()},
      {"placeholders",
       {server_->url("/%7B%7Bcurrent_version%7D%7D/../good/latest.json?t={{target}}")},
       true,
       newer()},
      {"equal version", {server_->url("/equal/latest.json")}},
      {"older version", {server_->url("/older/latest.json")}},
      {"invalid manifest", {server_->url("/invalid/latest.json")}},
      {"not JSON", {server_->url("/notjson/latest.json")}},
      {"204 stops the search",
       {server_->url("/nocontent/latest.json"), server_->url("/good/latest.json")}},
      {"no Windows entry", {server_->url("/nowindows/latest.json")}},
      {"other key", {server_->url("/otherkey/latest.json")}},
      {"signature over other bytes", {server_->url("/altered/latest.json")}},
      {"signed version differs", {server_->url("/wrongversion/latest.json")}},
      {"download not found", {server_->url("/missing/latest.json")}},
      {"download over http", {server_->url("/plain/latest.json")}},
      {"redirect to http", {server_->url("/to-http/latest.json")}},
      {"http endpoint", {"http://127.0.0.1:1/good/latest.json"}},
      {"certificate not trusted", {server_->url("/good/latest.json")}, false},
      {"certificate for another name", {server_->url("/good/latest.json", "127.0.0.2")}},
      {"no endpoint", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Made m = make(c.endpoints, {}, c.trust_test_ca);
    m.updater->stage_update();
    if (!c.staged) {
      EXPECT_EQ(m.updater->staged_update_version(), std::nullopt);
      EXPECT_EQ(m.updater->install_staged_update().error().text(), "no_update");
    } else {
      EXPECT_EQ(m.updater->staged_update_version(), c.staged);
    }
  }
}

TEST_F(UpdateFlowTest, InstallStartsTheSetupProgramAndExits) {
  Made m = make({server_->url("/good/latest.json")}, {"--flag", "two words", "q\"uote"});
  m.updater->stage_update();
  ASSERT_EQ(m.updater->staged_update_version(), newer());
  ASSERT_TRUE(m.updater->install_staged_update().ok());

  EXPECT_EQ(*m.exits, 1);
  ASSERT_EQ(m.record->started.size(), 1u);
  ASSERT_EQ(m.record->written.size(), 1u);
  const platform::InstallerCommand& command = m.record->started[0];
  EXPECT_EQ(command.program, m.record->folders[0] / "tevara-setup.exe");
  EXPECT_EQ(m.record->written[0], command.program);
  EXPECT_EQ(test::read_text(command.program), installer_);
  EXPECT_EQ(command.joined(), "/P /UPDATE /R /ARGS --flag \"two words\" \"q\\\"uote\"");
  // The slot is empty once taken.
  EXPECT_EQ(m.updater->staged_update_version(), std::nullopt);
  EXPECT_EQ(m.updater->install_staged_update().error().text(), "no_update");

  // A shell started without arguments.
  Made plain = make({server_->url("/good/latest.json")});
  plain.updater->stage_update();
  ASSERT_TRUE(plain.updater->install_staged_update().ok());
  ASSERT_EQ(plain.record->started.size(), 1u);
  EXPECT_EQ(plain.record->started[0].joined(), "/P /UPDATE /R /ARGS");
}

// Releases packed as a ZIP archive or a Windows Installer package: only the
// installer's bytes are written, under a fixed name in a new folder.
TEST_F(UpdateFlowTest, ArchiveAndPackageReleases) {
  const std::string msi = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 package";
  const std::vector<std::uint8_t> zip = test::make_zip({{"notes.txt", "MZ not this"},
                                                        {"../../outside.exe", "no magic"},
                                                        {"bin/Setup.EXE", "MZ inner"}},
                                                       *dir_);
  test::write_text(*dir_ / "bundle.zip", std::string(zip.begin(), zip.end()));
  test::write_text(*dir_ / "bundle.msi", msi);
  struct Case {
    std::string file;
    std::string written_name;
    std::string written;
    std::string program;
    std::string parameters;
  } cases[] = {
      {"bundle.zip", "tevara-setup.exe", "MZ inner", "", "/P /UPDATE /R /ARGS --x"},
      {"bundle.msi", "tevara-setup.msi", msi, "C:\\Windows\\System32\\msiexec.exe", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    release(c.file, "a", newer(3), c.file);
    server_->put_file("/files/" + c.file, "files/" + c.file, test::read_text(*dir_ / c.file));
    Made m = make({server_->url("/" + c.file + "/latest.json")}, {"--x"});
    m.updater->stage_update();
    ASSERT_EQ(m.updater->staged_update_version(), newer(3));
    ASSERT_TRUE(m.updater->install_staged_update().ok());
    ASSERT_EQ(m.record->folders.size(), 1u);
    const fs::path file = m.record->folders[0] / c.written_name;
    EXPECT_EQ(m.record->written, std::vector<fs::path>{file});
    EXPECT_EQ(test::read_text(file), c.written);
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(m.record->folders[0])) {
      files += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(files, 1u);
    ASSERT_EQ(m.record->started.size(), 1u);
    const platform::InstallerCommand& command = m.record->started[0];
    if (c.program.empty()) {
      EXPECT_EQ(command.program, file);
      EXPECT_EQ(command.joined(), c.parameters);
    } else {
      EXPECT_EQ(command.program, c.program);
      EXPECT_EQ(command.joined(), "/i \"" + file.string() +
                                      "\" /passive /promptrestart AUTOLAUNCHAPP=True "
                                      "LAUNCHAPPARGS=\"--x\"");
    }
    EXPECT_EQ(*m.exits, 1);
  }
  EXPECT_FALSE(fs::exists(dir_->path().parent_path() / "outside.exe"));
}

// An updater dropped while its request hangs stops the request and returns.
TEST_F(UpdateFlowTest, DroppingTheUpdaterStopsARunningCheck) {
  server_->serve("/held/latest.json", manifests_["good"], 200, "", "hold");
  server_->take_requests();
  {
    Made m = make({server_->url("/held/latest.json")});
    ASSERT_TRUE(m.updater->start_staging().ok());
    // Until the server has the request, which it holds.
    bool held = false;
    for (int i = 0; i < 200 && !held; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      for (const SeenRequest& r : server_->take_requests()) held |= r.path == "/held/latest.json";
    }
    ASSERT_TRUE(held);
  }  // the destructor cancels and joins
  server_->release();
  server_->rearm();
}

TEST_F(UpdateFlowTest, AFailedInstallEmptiesTheSlot) {
  Made m = make({server_->url("/good/latest.json")});
  m.updater->stage_update();
  ASSERT_EQ(m.updater->staged_update_version(), newer());
  m.record->start_fails = true;
  EXPECT_EQ(m.updater->install_staged_update().error().text(), "update_failed");
  EXPECT_EQ(m.updater->install_staged_update().error().text(), "no_update");
  EXPECT_EQ(m.record->started.size(), 1u);
  EXPECT_EQ(*m.exits, 0);
}

TEST_F(UpdateFlowTest, TheSecondSignatureCheckComesBeforeAnyWrite) {
  auto slot = std::make_shared<PendingUpdateSlot>();
  Made m = make({server_->url("/good/latest.json")}, {}, true, slot);
  m.updater->stage_update();
  Result<std::optional<StagedUpdate>> taken = slot->take();
  ASSERT_TRUE(taken.ok());
  ASSERT_TRUE(taken->has_value());
  StagedUpdate staged = std::move(**taken);
  staged.installer[staged.installer.size() - 1] ^= 1;  // changed in memory after staging
  ASSERT_TRUE(slot->put(std::move(staged)).ok());

  EXPECT_EQ(m.updater->install_staged_update().error().text(), "update_failed");
  EXPECT_TRUE(m.record->folders.empty());
  EXPECT_TRUE(m.record->written.empty());
  EXPECT_TRUE(m.record->started.empty());
  EXPECT_EQ(m.updater->install_staged_update().error().text(), "no_update");
}

// A holder that fails inside the lock: the version copy runs out of memory
// (the process's address space is capped just above what it uses, and the
// staged version text is made larger than what is left). From then on the
// slot answers none and "update_failed", and a later staging is dropped.
TEST_F(UpdateFlowTest, AnUnusableSlotLock) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves the address space that this test caps";
#else
  const auto exhaust = [] {
    auto slot = std::make_shared<PendingUpdateSlot>();
    Made m = make({server_->url("/good/latest.json")}, {}, true, slot);
    m.updater->stage_update();
    bool ok = m.updater->staged_update_version() == newer();
    Result<std::optional<StagedUpdate>> taken = slot->take();
    ok = ok && taken.ok() && taken->has_value();
    StagedUpdate staged = std::move(**taken);
    staged.version.assign(64u << 20, '9');
    ok = ok && slot->put(std::move(staged)).ok();
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t cap =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (16u << 20);
    const rlimit limit{cap, RLIM_INFINITY};
    ok = ok && setrlimit(RLIMIT_AS, &limit) == 0;
    ok = ok && m.updater->staged_update_version() == std::nullopt;  // the copy fails
    const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &none);
    ok = ok && m.updater->staged_update_version() == std::nullopt;  // and stays unusable
    ok = ok && m.updater->install_staged_update().error().text() == "update_failed";
    ok = ok && m.updater->install_staged_update().error().text() == "update_failed";
    ok = ok && m.record->started.empty();
    // Staging into the unusable slot drops the download.
    Made late = make({server_->url("/good/latest.json")}, {}, true, slot);
    late.updater->stage_update();
    ok = ok && late.updater->staged_update_version() == std::nullopt;
    return ok;
  };
  EXPECT_EXIT(_exit(exhaust() ? 0 : 1), testing::ExitedWithCode(0), "");
#endif
}

// An older release, signed without a version or with its own, offered under a
// newer version number: the build requires the signed version, so nothing is
// staged (the rollback a hostile update server could otherwise make).
TEST_F(UpdateFlowTest, AnOlderReleaseOfferedAsNewerIsRefused) {
  EXPECT_TRUE(config_from_manifest().require_signed_version);
  const std::string sig = path("old.minisig");
  run("minisign -S -s " + sh_quote(path("a.key")) + " -m " + sh_quote(path("setup.exe")) + " -x " +
      sh_quote(sig) + " -t 'timestamp:1600000000\tfile:tevara-desktop-0.1.0-setup.exe'" +
      " >/dev/null");
  const std::string unsigned_version = run("base64 -w0 " + sh_quote(sig));
  server_->serve("/unsigned/latest.json", R"({"version":")" + newer() +
                                              R"(","platforms":{"windows-x86_64-nsis":{"url":")" +
                                              server_->url("/files/setup.exe") +
                                              R"(","signature":")" + unsigned_version + R"("}}})");
  // The same bytes signed with their own older version.
  release("old", "a", "0.1.0", "setup.exe", newer());
  for (const char* name : {"unsigned", "old"}) {
    SCOPED_TRACE(name);
    server_->take_requests();
    Made m = make({server_->url(std::string("/") + name + "/latest.json")});
    m.updater->stage_update();
    EXPECT_EQ(m.updater->staged_update_version(), std::nullopt);
    // Refused on the signature, after the download.
    EXPECT_EQ(server_->take_requests().size(), 2u);
  }
}

// The shop's proxy from libcurl's variables: the update server's name is one
// that only the proxy resolves (tests/fixtures/shop_proxy.sh), so without the
// proxy nothing arrives, and with https_proxy both requests go through it.
TEST_F(UpdateFlowTest, UpdatesArriveThroughTheShopsProxy) {
  const fs::path proxy = *dir_ / "proxy";
  fs::create_directories(proxy);
  run("bash " + sh_quote(TEVARA_FIXTURES_DIR "/shop_proxy.sh") + " " + sh_quote(proxy.string()));
  const std::string proxy_port = test::read_text(proxy / "port");
  const std::string host = "updates.tevara.test";
  server_->serve("/proxied/latest.json",
                 manifest_with_url("good", server_->url("/files/setup.exe", host)));
  for (const bool through_proxy : {false, true}) {
    SCOPED_TRACE(through_proxy ? "through the proxy" : "direct");
    if (through_proxy) {
      setenv("https_proxy",
             ("http://127.0.0.1:" + proxy_port.substr(0, proxy_port.find('\n'))).c_str(), 1);
    }
    server_->take_requests();
    Made m = make({server_->url("/proxied/latest.json", host)});
    m.updater->stage_update();
    unsetenv("https_proxy");
    const std::vector<SeenRequest> seen = server_->take_requests();
    if (!through_proxy) {
      EXPECT_EQ(m.updater->staged_update_version(), std::nullopt);
      EXPECT_TRUE(seen.empty());
      continue;
    }
    EXPECT_EQ(m.updater->staged_update_version(), newer());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].headers.at("host"), host + ":" + std::to_string(server_->port()));
    const std::string log = test::read_text(proxy / "tinyproxy.log");
    const std::string connect = "CONNECT " + host + ":" + std::to_string(server_->port());
    std::size_t connects = 0;
    for (std::size_t at = log.find(connect); at != std::string::npos;
         at = log.find(connect, at + 1)) {
      ++connects;
    }
    EXPECT_EQ(connects, 2u) << log;
  }
  run("bash " + sh_quote(TEVARA_FIXTURES_DIR "/shop_proxy.sh") + " --stop " +
      sh_quote(proxy.string()));
}

// A download cut short is kept in the download folder and resumed with a
// range at the next start; only the whole file is verified. A server that
// ignores the range still works (the whole body again), and a kept part that
// was changed meanwhile fails verification once whole and is fetched anew.
TEST_F(UpdateFlowTest, ADownloadCutShortResumesAtTheNextStart) {
  server_->serve_file("/files/drop.exe", "files/setup.exe", "drop", 2, 30000);
  server_->serve_file("/files/drop-norange.exe", "files/setup.exe", "drop", 1, 30000, true);
  server_->serve_file("/files/drop-once.exe", "files/setup.exe", "drop", 1, 30000);
  server_->serve_file("/files/drop-once-more.exe", "files/setup.exe", "drop", 1, 30000);
  struct Start {
    const char* range;  // the Range header of the download request, "" none
    std::size_t kept;   // bytes kept afterwards, 0: none (staged or dropped)
    bool staged;
  };
  enum class Meanwhile { kNothing, kChanged, kWhole };
  struct Case {
    const char* what;
    std::string file;
    Meanwhile after_first = Meanwhile::kNothing;
    std::vector<Start> starts;
  } cases[] = {
      {"cut twice",
       "drop.exe",
       Meanwhile::kNothing,
       {{"", 30000, false}, {"bytes=30000-", 60000, false}, {"bytes=60000-", 0, true}}},
      {"a server that ignores ranges",
       "drop-norange.exe",
       Meanwhile::kNothing,
       {{"", 30000, false}, {"bytes=30000-", 0, true}}},
      {"a kept part changed meanwhile",
       "drop-once.exe",
       Meanwhile::kChanged,
       {{"", 30000, false}, {"bytes=30000-", 0, true}}},
      {"a kept part already whole",
       "drop-once-more.exe",
       Meanwhile::kWhole,
       {{"", 30000, false}, {"bytes=100002-", 0, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_->serve("/" + c.file + "/latest.json",
                   manifest_with_url("good", server_->url("/files/" + c.file)));
    const fs::path folder = *dir_ / ("dl-resume-" + c.file);
    for (std::size_t i = 0; i < c.starts.size(); ++i) {
      const Start& start = c.starts[i];
      SCOPED_TRACE("start " + std::to_string(i + 1));
      server_->take_requests();
      Made m = make({server_->url("/" + c.file + "/latest.json")}, {}, true,
                    std::make_shared<PendingUpdateSlot>(), folder);
      m.updater->stage_update();
      std::vector<SeenRequest> seen = server_->take_requests();
      ASSERT_GE(seen.size(), 2u);
      EXPECT_EQ(seen[1].path, "/files/" + c.file);
      const auto range = seen[1].headers.find("range");
      EXPECT_EQ(range == seen[1].headers.end() ? "" : range->second, start.range);
      std::size_t kept = 0;
      for (const auto& entry : fs::directory_iterator(folder)) {
        kept += entry.path().extension() == ".part" ? fs::file_size(entry.path()) : 0;
      }
      EXPECT_EQ(kept, start.kept);
      if (!start.staged) {
        EXPECT_EQ(m.updater->staged_update_version(), std::nullopt);
        for (const auto& entry : fs::directory_iterator(folder)) {
          if (c.after_first == Meanwhile::kChanged) {
            std::fstream part(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
            part.seekp(1000);
            part.put('!');
          } else if (c.after_first == Meanwhile::kWhole) {
            test::write_text(entry.path(), installer_);  // ended before it was verified
          }
        }
        continue;
      }
      // The changed part failed once whole, the whole one was refused (416):
      // the same start fetched the file anew.
      const bool again = c.after_first != Meanwhile::kNothing;
      EXPECT_EQ(seen.size(), again ? 3u : 2u);
      if (again && seen.size() == 3u) {
        EXPECT_EQ(seen[2].headers.count("range"), 0u);
      }
      ASSERT_EQ(m.updater->staged_update_version(), newer());
      ASSERT_TRUE(m.updater->install_staged_update().ok());
      ASSERT_EQ(m.record->written.size(), 1u);
      EXPECT_EQ(test::read_text(m.record->written[0]), installer_);
    }
  }
}

}  // namespace
}  // namespace tevara::updater

namespace tevara::updater {
namespace {

// The Linux build asks for its own key only and starts no Windows installer:
// with the fake launcher, nothing of a Windows release is written or started.
TEST_F(UpdateFlowTest, TheLinuxBuildTakesOnlyItsOwnPackage) {
  release("setup-as-deb", "a", newer(4), "setup.exe", "", "linux-x86_64-deb");
  server_->serve("/flat/latest.json", R"({"version":")" + newer(4) + R"(","url":")" +
                                          server_->url("/files/setup.exe") +
                                          R"(","signature":"c2ln"})");
  struct Case {
    const char* what;
    std::string endpoint;
    std::optional<std::string> staged;
  } cases[] = {
      {"Windows keys only", server_->url("/good/latest.json"), std::nullopt},
      {"top-level pair", server_->url("/flat/latest.json"), std::nullopt},
      {"a setup program under the Linux key", server_->url("/setup-as-deb/latest.json"), newer(4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateConfig config = config_from_manifest();
    ASSERT_EQ(config.target, "linux");
    config.endpoints = {c.endpoint};
    config.pubkey = pubkey("a");
    config.download_folder = *dir_ / "dl-linux";
    EXPECT_EQ(request_url("https://h/{{target}}/{{bundle_type}}", config), "https://h/linux/deb");
    auto record = std::make_shared<FakeLauncher::Record>();
    int exits = 0;
    Updater updater(
        config, platform::make_http_client(std::string(kUserAgent), UpdateServer::certificate()),
        std::make_unique<FakeLauncher>(dir_->path(), record), {}, [&exits] { ++exits; },
        std::make_shared<PendingUpdateSlot>());
    updater.stage_update();
    if (!c.staged) {
      EXPECT_EQ(updater.staged_update_version(), std::nullopt);
      continue;
    }
    EXPECT_EQ(updater.staged_update_version(), c.staged);
    EXPECT_EQ(updater.install_staged_update().error().text(), "update_failed");
    EXPECT_TRUE(record->written.empty());
    EXPECT_TRUE(record->started.empty());
    EXPECT_EQ(exits, 0);
  }
}

// A Debian package built by dpkg-deb in the test folder, named after its fields.
fs::path make_deb(const fs::path& dir, const std::string& name, const std::string& version,
                  const std::string& architecture) {
  const fs::path deb = dir / (name + "_" + version + "_" + architecture + ".deb");
  if (fs::exists(deb)) return deb;
  const fs::path root = dir / ("root-" + deb.stem().string());
  fs::create_directories(root / "DEBIAN");
  test::write_text(root / "DEBIAN/control", "Package: " + name + "\nVersion: " + version +
                                                "\nArchitecture: " + architecture +
                                                "\nMaintainer: Tevara <desktop@tevara.example>\n"
                                                "Description: test package\n");
  run("dpkg-deb --root-owner-group -Zgzip --build " + sh_quote(root.string()) + " " +
      sh_quote(deb.string()) + " >/dev/null");
  return deb;
}

// dpkg-query's stand-in for the install helper: the installed tevara-desktop
// is the build's version.
void write_dpkg_query_stand_in() {
  test::write_text(TEVARA_DPKG_QUERY_STAND_IN,
                   "#!/bin/sh\n[ \"$3\" = tevara-desktop ] || exit 1\nprintf 'installed %s\\n' " +
                       sh_quote(current()) + "\n");
  fs::permissions(TEVARA_DPKG_QUERY_STAND_IN, fs::perms::owner_all);
}

// The real Linux launcher and the install helper with a signed Debian
// package. pkexec is played by a stand-in (its polkit agent needs a desktop
// session and a person) that may first act as another program of the same
// user while the approval prompt would be open; apt-get by a recorder (this
// machine's own packages are not to be changed by a test) and dpkg-query by a
// stand-in naming the build's version as installed. The helper is the real
// program, built for the tests with a release key of their own, the stand-ins'
// paths and a store of their own.
TEST_F(UpdateFlowTest, TheLinuxHostInstallsItsDebianPackage) {
  if (geteuid() != 0) GTEST_SKIP() << "the install helper runs as root, as under pkexec";
  const fs::path deb_file =
      make_deb(dir_->path(), "tevara-desktop", newer(4), TEVARA_DEB_ARCHITECTURE);
  fs::copy_file(deb_file, *dir_ / "tevara.deb", fs::copy_options::overwrite_existing);
  const std::string deb = test::read_text(*dir_ / "tevara.deb");
  release("deb", "r", newer(4), "tevara.deb", "", "linux-x86_64-deb");
  server_->put_file("/files/tevara.deb", "files/tevara.deb", deb);
  // Another genuine signature of the release key, over other bytes.
  run("minisign -S -q -s " + sh_quote(path("r.key")) + " -m " + sh_quote(path("setup.exe")) +
      " -x " + sh_quote(path("other.minisig")) + " -t " + sh_quote("version:" + newer(4)) +
      " </dev/null");
  write_dpkg_query_stand_in();

  // pkexec's stand-in: records its arguments, runs the attack script with the
  // staged paths, then, unless refused, runs the helper as pkexec would and
  // keeps its exit status.
  const std::string approved = path("approve.txt"), restarted = path("restart.txt");
  const std::string attack = path("attack.sh"), staged_path = path("staged-path");
  const std::string helper_status = path("helper-status");
  test::write_text(*dir_ / "pkexec.sh",
                   "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + sh_quote(approved) +
                       "\nprintf '%s' \"$2\" > " + sh_quote(staged_path) + "\nsh " +
                       sh_quote(attack) + " \"$2\" \"$3\"\n[ \"$(cat " + sh_quote(path("refuse")) +
                       " 2>/dev/null)\" = 1 ] && exit 126\n\"$@\"\nstatus=$?\necho $status > " +
                       sh_quote(helper_status) + "\nexit $status\n");
  // apt-get's stand-in: runs its own attack, then keeps its arguments, the
  // modes of the copy and of its folder, and a copy of the package it was given.
  const fs::path apt_record = *dir_ / "apt";
  test::write_text(
      TEVARA_APT_STAND_IN,
      "#!/bin/sh\nsh " + sh_quote(path("apt-attack.sh")) + " \"$(cat " + sh_quote(staged_path) +
          ")\"\nprintf '%s\\n' \"$@\" > " + sh_quote((apt_record / "args").string()) +
          "\nstat -c '%a %u' \"$4\" \"${4%/*}\" > " + sh_quote((apt_record / "modes").string()) +
          "\ncp \"$4\" " + sh_quote((apt_record / "package").string()) + "\nexit $(cat " +
          sh_quote(path("apt-status")) + ")\n");
  test::write_text(*dir_ / "restart.sh",
                   "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + sh_quote(restarted) + "\n");
  for (const char* script : {"pkexec.sh", "restart.sh"}) {
    fs::permissions(*dir_ / script, fs::perms::owner_all);
  }
  fs::permissions(TEVARA_APT_STAND_IN, fs::perms::owner_all);

  const fs::path temp = *dir_ / "tmp";
  fs::create_directories(temp);
  setenv("TMPDIR", temp.c_str(), 1);

  const std::string evil = "!<arch>\ndebian-binary   an attacker's package";
  struct Case {
    const char* what;
    std::string attack;      // run with the staged paths as $1 and $2, before the helper
    std::string apt_attack;  // run by apt-get's stand-in, before it reads its file
    bool refuse = false;
    int apt_status = 0;
    std::optional<int> status;  // the helper's; none when it did not run
  } cases[] = {
      {"approved", "", "", false, 0, 0},
      {"refused", "", "", true, 0, std::nullopt},
      {"the package fails to install", "", "", false, 100, 100},
      {"the staged file overwritten while the prompt is open",
       "printf '%s' " + sh_quote(evil) + " > \"$1\"", "", false, 0, 68},
      {"the signature replaced while the prompt is open",
       "cp " + sh_quote(path("other.minisig")) + " \"$2\"", "", false, 0, 68},
      {"the staged file replaced by a link to a copy of the good package",
       "cp \"$1\" \"$1.good\" && ln -sf \"$1.good\" \"$1\"", "", false, 0, 65},
      {"the staged file replaced by a FIFO", "rm -f \"$1\" && mkfifo \"$1\"", "", false, 0, 65},
      {"the staged file overwritten while apt-get runs", "",
       "printf '%s' " + sh_quote(evil) + " > \"$1\"", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& f : {approved, restarted, helper_status}) fs::remove(f);
    fs::remove_all(apt_record);
    fs::create_directories(apt_record);
    test::write_text(attack, c.attack + "\n");
    test::write_text(*dir_ / "apt-attack.sh", c.apt_attack + "\n");
    test::write_text(*dir_ / "refuse", c.refuse ? "1" : "0");
    test::write_text(*dir_ / "apt-status", std::to_string(c.apt_status));
    UpdateConfig config = config_from_manifest();
    config.endpoints = {server_->url("/deb/latest.json")};
    config.pubkey = pubkey("r");
    config.download_folder = *dir_ / "dl-linux";
    int exits = 0;
    Updater updater(
        config, platform::make_http_client(std::string(kUserAgent), UpdateServer::certificate()),
        platform::make_linux_installer_launcher(
            *dir_ / "pkexec.sh", TEVARA_INSTALL_HELPER_FOR_TESTS, *dir_ / "restart.sh"),
        {"--flag", "two words"}, [&exits] { ++exits; }, std::make_shared<PendingUpdateSlot>());
    updater.stage_update();
    ASSERT_EQ(updater.staged_update_version(), newer(4));
    ASSERT_TRUE(updater.install_staged_update().ok());
    EXPECT_EQ(exits, 1);
    // The watcher is this process's child: it ends after the approval program,
    // or after the restarted shell.
    int status = 0;
    ASSERT_GT(wait(&status), 0);

    // pkexec was asked to run the helper with the staged package and the
    // release's signature file beside it, as minisign writes it.
    std::vector<std::string> lines;
    std::istringstream in(test::read_text(approved));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], TEVARA_INSTALL_HELPER_FOR_TESTS);
    const fs::path package = lines[1];
    EXPECT_EQ(package.filename(), "tevara-desktop.deb");
    EXPECT_EQ(package.parent_path().parent_path(), temp);
    EXPECT_EQ(lines[2], package.string() + ".minisig");
    if (c.attack.empty()) {
      EXPECT_EQ(test::read_text(lines[2]),
                test::read_text(path("release-deb") + "/tevara.deb.minisig"));
    }

    if (c.status) {
      EXPECT_EQ(test::read_text(helper_status), std::to_string(*c.status) + "\n");
    } else {
      EXPECT_FALSE(fs::exists(helper_status));
    }
    const bool apt_ran = fs::exists(apt_record / "args");
    EXPECT_EQ(apt_ran, c.status == 0 || c.status == 100);
    if (apt_ran) {
      // apt-get got a copy in the root-only store, never the user's file: a
      // file only root can read in a folder only root can enter.
      std::vector<std::string> args;
      std::istringstream a(test::read_text(apt_record / "args"));
      for (std::string line; std::getline(a, line);) args.push_back(line);
      ASSERT_EQ(args.size(), 4u);
      EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 3),
                (std::vector<std::string>{"install", "--yes", "--no-remove"}));
      EXPECT_EQ(fs::path(args[3]).parent_path().parent_path(), TEVARA_INSTALL_STORE_FOR_TESTS);
      EXPECT_EQ(test::read_text(apt_record / "modes"), "600 0\n700 0\n");
      EXPECT_EQ(test::read_text(apt_record / "package"), deb);
      EXPECT_FALSE(fs::exists(args[3]));  // removed once apt-get ended
    }
    if (c.status == 0) {
      EXPECT_EQ(test::read_text(restarted), "--flag\ntwo words\n");
    } else {
      EXPECT_FALSE(fs::exists(restarted));
    }
  }

  // A file that is not a program is never handed to a shell: it does not start.
  const fs::path setup = temp / "setup.exe";
  test::write_text(setup, "MZ=1\ntouch " + sh_quote(path("ran")) + "\n");
  fs::permissions(setup, fs::perms::owner_all);
  platform::InstallerCommand command;
  command.program = setup;
  command.parameters = {"/P", "/UPDATE"};
  const Status started = platform::make_installer_launcher()->start(command);
  ASSERT_FALSE(started.ok());
  EXPECT_THAT(started.error().text(), testing::HasSubstr("Exec format error"));
  EXPECT_FALSE(fs::exists(path("ran")));
  unsetenv("TMPDIR");
}

// What a program of the user could hand the root helper through pkexec, each
// with real packages built by dpkg-deb and real minisign signatures: only the
// release key's signature over a package of this name, this architecture and
// exactly the signed version, newer than the installed one, is installed.
// Each refusal has its own exit status and reaches no package tool.
TEST_F(UpdateFlowTest, TheInstallHelperInstallsOnlyTheSignedNewerReleaseOfThisPackage) {
  if (geteuid() != 0) GTEST_SKIP() << "the install helper runs as root, as under pkexec";
  write_dpkg_query_stand_in();
  const fs::path work = *dir_ / "helper-cases";
  fs::create_directories(work);
  const std::string arch = TEVARA_DEB_ARCHITECTURE;
  const std::string other_arch = arch == "amd64" ? "arm64" : "amd64";
  const fs::path apt_record = work / "apt-args";
  test::write_text(TEVARA_APT_STAND_IN, "#!/bin/sh\nprintf '%s\\n' \"$@\" > " +
                                            sh_quote(apt_record.string()) + "\ncp \"$4\" " +
                                            sh_quote((work / "apt-package").string()) + "\n");
  fs::permissions(TEVARA_APT_STAND_IN, fs::perms::owner_all);
  // pkexec's stand-in: the attack runs once the administrator has approved,
  // before the helper starts.
  test::write_text(work / "pkexec.sh", "#!/bin/sh\nsh " + sh_quote((work / "attack.sh").string()) +
                                           " \"$2\" \"$3\"\nexec \"$@\"\n");
  fs::permissions(work / "pkexec.sh", fs::perms::owner_all);

  // Signs `deb` with `key` into `sig`, the trusted comment as given.
  const auto sign = [&](const fs::path& deb, const std::string& key, const fs::path& sig,
                        const std::string& trusted) {
    fs::remove(sig);
    run("minisign -S -q -s " + sh_quote(path(key + ".key")) + " -m " + sh_quote(deb.string()) +
        " -x " + sh_quote(sig.string()) + " -t " + sh_quote(trusted) + " </dev/null");
  };
  const fs::path older_deb = make_deb(work, "tevara-desktop", current() + "-beta.1", arch);
  sign(older_deb, "r", work / "older.minisig", "version:" + current() + "-beta.1");

  struct Case {
    const char* what;
    std::string name, version, architecture;
    std::string key;      // "": no signature, an empty file in its place
    std::string trusted;  // the trusted comment
    std::string attack;   // after the approval, with the staged paths as $1 and $2
    int status;
  } cases[] = {
      {"unsigned", "tevara-desktop", newer(), arch, "", "", "", 66},
      {"signed by another key", "tevara-desktop", newer(), arch, "b", "version:" + newer(), "", 67},
      {"signed without a version", "tevara-desktop", newer(), arch, "r", "timestamp:1", "", 69},
      {"signed, another version than the package's", "tevara-desktop", newer(), arch, "r",
       "version:" + newer(2), "", 71},
      {"signed, another package name", "tevara-desktop-tools", newer(), arch, "r",
       "version:" + newer(), "", 73},
      {"signed, another architecture", "tevara-desktop", newer(), other_arch, "r",
       "version:" + newer(), "", 74},
      {"signed, older than the installed version", "tevara-desktop", current() + "-beta.1", arch,
       "r", "version:" + current() + "-beta.1", "", 75},
      {"signed, the installed version", "tevara-desktop", current(), arch, "r",
       "version:" + current(), "", 75},
      {"the signature swapped after approval", "tevara-desktop", newer(), arch, "r",
       "version:" + newer(), "cp " + sh_quote((work / "older.minisig").string()) + " \"$2\"", 68},
      {"both swapped after approval for an older signed release", "tevara-desktop", newer(), arch,
       "r", "version:" + newer(),
       "cp " + sh_quote(older_deb.string()) + " \"$1\" && cp " +
           sh_quote((work / "older.minisig").string()) + " \"$2\"",
       75},
      {"the genuine signed release", "tevara-desktop", newer(), arch, "r",
       "timestamp:1\tfile:tevara-desktop.deb\tversion:" + newer(), "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(apt_record);
    // Staged as the shell stages a release: in a folder of the user's.
    const fs::path staged = work / "staged";
    fs::remove_all(staged);
    fs::create_directories(staged);
    const fs::path deb = staged / "tevara-desktop.deb";
    const fs::path sig = staged / "tevara-desktop.deb.minisig";
    fs::copy_file(make_deb(work, c.name, c.version, c.architecture), deb);
    if (c.key.empty()) {
      test::write_text(sig, "");
    } else {
      sign(deb, c.key, sig, c.trusted);
    }
    test::write_text(work / "attack.sh", c.attack + "\n");
    const int status =
        std::system((sh_quote((work / "pkexec.sh").string()) + " " +
                     sh_quote(TEVARA_INSTALL_HELPER_FOR_TESTS) + " " + sh_quote(deb.string()) +
                     " " + sh_quote(sig.string()) + " 2>" + sh_quote((work / "stderr").string()))
                        .c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status) << test::read_text(work / "stderr");
    std::printf("install-update, %s: exit status %d\n", c.what, WEXITSTATUS(status));
    EXPECT_EQ(fs::exists(apt_record), c.status == 0);
    if (c.status == 0) {
      EXPECT_EQ(test::read_text(work / "apt-package"), test::read_text(deb));
    }
    // Nothing is left in the store.
    EXPECT_TRUE(fs::is_empty(TEVARA_INSTALL_STORE_FOR_TESTS));
  }
}

// The install helper takes exactly a package path and a signature path, both
// strictly formed, and touches nothing otherwise: the shipped build and the
// tests' build, run directly.
TEST(InstallHelper, RefusesAnythingButAPackagePathAndASignaturePath) {
  test::TempDir dir;
  const std::string deb = (dir / "tevara-desktop.deb").string();
  const std::string sig = deb + ".minisig";
  test::write_text(deb, "!<arch>\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"no arguments", {}},
      {"one argument", {deb}},
      {"three arguments", {deb, sig, "--extra"}},
      {"a relative path", {"tevara-desktop.deb", sig}},
      {"not a .deb", {(dir / "tevara-desktop.exe").string(), sig}},
      {"an option", {"-o/tmp/x.deb", sig}},
      {"a space", {(dir / "a b.deb").string(), sig}},
      {"a line break", {(dir / "a\nb.deb").string(), sig}},
      {"dot-dot", {(dir / ".." / "x.deb").string(), sig}},
      {"a digest instead of a signature", {deb, std::string(64, 'a')}},
      {"a relative signature path", {deb, "tevara-desktop.deb.minisig"}},
      {"not a .minisig", {deb, deb + ".sig"}},
      {"a signature path with dot-dot", {deb, (dir / ".." / "x.minisig").string()}},
  };
  for (const char* helper : {TEVARA_INSTALL_HELPER_BUILT, TEVARA_INSTALL_HELPER_FOR_TESTS}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(helper) + ": " + c.what);
      std::string command = sh_quote(helper);
      for (const std::string& a : c.args) command += " " + sh_quote(a);
      const int status = std::system((command + " 2>/dev/null").c_str());
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 64);
    }
  }
  // A well-formed call without a signature file: refused before any copy.
  if (geteuid() == 0) {
    const int status = std::system((sh_quote(TEVARA_INSTALL_HELPER_FOR_TESTS) + " " +
                                    sh_quote(deb) + " " + sh_quote(sig) + " 2>/dev/null")
                                       .c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 65);
  }
}

TEST(UpdateExit, EndsTheProcessAtOnceWithStatusZero) {
  EXPECT_EXIT(platform::exit_now(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tevara::updater
