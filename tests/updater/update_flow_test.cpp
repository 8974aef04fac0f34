// The update task and the install against a local HTTPS update server, with
// releases made by tools/make-release.sh and signed by minisign.
#include "updater/updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>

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

namespace tevara::updater {
namespace {

namespace fs = std::filesystem;
using test::run;
using test::sh_quote;

struct SeenRequest {
  std::string path;
  std::map<std::string, std::string> headers;  // lower-case names
};

// An HTTPS server on 127.0.0.1 that serves fixed answers and records requests.
class UpdateServer {
 public:
  UpdateServer(const fs::path& cert, const fs::path& key) : server_(cert.c_str(), key.c_str()) {
    server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      SeenRequest seen{req.path, {}};
      for (const auto& [name, value] : req.headers) {
        // The server library adds the connection's addresses as pseudo-headers.
        if (name == "LOCAL_ADDR" || name == "LOCAL_PORT" || name == "REMOTE_ADDR" ||
            name == "REMOTE_PORT") {
          continue;
        }
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        seen.headers[lower] = value;
      }
      seen_.push_back(std::move(seen));
      if (req.path == "/held/latest.json") {
        // Answers only once released: a request that hangs.
        held_.notify_all();
        held_.wait(lock, [this] { return released_; });
      }
      const auto it = routes_.find(req.path);
      if (it == routes_.end()) {
        res.status = 404;
        return;
      }
      res.status = it->second.status;
      if (!it->second.location.empty()) res.set_header("Location", it->second.location);
      if (!it->second.body.empty()) res.set_content(it->second.body, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~UpdateServer() {
    server_.stop();
    thread_.join();
  }

  void serve(const std::string& path, std::string body, int status = 200,
             std::string location = "") {
    std::lock_guard lock(mutex_);
    routes_[path] = Route{status, std::move(body), std::move(location)};
  }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(port_) + path;
  }
  // Waits until a request for /held/latest.json hangs in the server.
  void wait_for_held_request() {
    std::unique_lock lock(mutex_);
    held_.wait(lock, [this] {
      return std::any_of(seen_.begin(), seen_.end(),
                         [](const SeenRequest& r) { return r.path == "/held/latest.json"; });
    });
  }
  void release_held() {
    std::lock_guard lock(mutex_);
    released_ = true;
    held_.notify_all();
  }
  std::vector<SeenRequest> take_requests() {
    std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }
  bool ok() const { return port_ > 0; }

 private:
  struct Route {
    int status;
    std::string body;
    std::string location;
  };
  httplib::SSLServer server_;
  int port_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable held_;
  bool released_ = false;
  std::map<std::string, Route> routes_;
  std::vector<SeenRequest> seen_;
};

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
    if (mkdtemp(folder.data()) == nullptr) return fail("mkdtemp");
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
    if (record_->start_fails) return fail("cannot start");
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
    // A self-signed certificate for 127.0.0.1 only, trusted by the tests' clients alone.
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
        sh_quote(path("key.pem")) + " -out " + sh_quote(path("cert.pem")) + " 2>/dev/null");
    for (const char* name : {"a", "b"}) {
      run("minisign -G -W -p " + sh_quote(path(std::string(name) + ".pub")) + " -s " +
          sh_quote(path(std::string(name) + ".key")) + " >/dev/null");
    }
    server_ = new UpdateServer(*dir_ / "cert.pem", *dir_ / "key.pem");
    ASSERT_TRUE(server_->ok());

    std::string setup = "MZ";
    for (int i = 0; i < 100000; ++i) setup += static_cast<char>(i % 251);
    test::write_text(*dir_ / "setup.exe", setup);
    installer_ = setup;
    release("good", "a", "v0.4.0", "setup.exe");
    release("equal", "a", "0.3.3", "setup.exe");
    release("older", "a", "0.3.3-beta.1", "setup.exe");
    release("otherkey", "b", "0.4.0", "setup.exe");
    release("wrongversion", "a", "0.4.1", "setup.exe", "0.4.0");
    server_->serve("/files/setup.exe", setup);
    std::string altered = setup;
    altered[5000] ^= 0x20;
    server_->serve("/files/altered.exe", altered);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }

  static std::string path(const std::string& name) { return (*dir_ / name).string(); }

  // Signs `file` with `key` through the release tool and serves the manifest
  // at /<name>/latest.json. `manifest_version` replaces the manifest's version.
  static void release(const std::string& name, const std::string& key, const std::string& version,
                      const std::string& file, const std::string& manifest_version = "",
                      const std::string& platform_key = "windows-x86_64-nsis") {
    const std::string out = path("release-" + name);
    run("bash " + sh_quote(TEVARA_PROJECT_DIR "/tools/make-release.sh") + " -s " +
        sh_quote(path(key + ".key")) + " -i " + sh_quote(path(file)) + " -v " + sh_quote(version) +
        " -u " + sh_quote(server_->url("/files/" + file)) + " -o " + sh_quote(out) + " -k " +
        platform_key + " >/dev/null");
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

  // An updater with the build's settings except the endpoints and key, looking
  // for the Windows releases, a client that trusts the test certificate, and
  // the fake launcher.
  static Made make(std::vector<std::string> endpoints, std::vector<std::string> arguments = {},
                   bool trust_test_ca = true) {
    UpdateConfig config = config_from_manifest();
    target_windows(config);
    config.endpoints = std::move(endpoints);
    config.pubkey = pubkey("a");
    auto record = std::make_shared<FakeLauncher::Record>();
    auto exits = std::make_shared<int>(0);
    std::optional<fs::path> ca;
    if (trust_test_ca) ca = *dir_ / "cert.pem";
    auto updater = std::make_unique<Updater>(
        std::move(config), platform::make_http_client(std::string(kUserAgent), ca),
        std::make_unique<FakeLauncher>(dir_->path(), record), std::move(arguments),
        [exits] { ++*exits; });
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
  m.updater->start_staging();
  m.updater->start_staging();  // once per start: the second call does nothing
  m.updater->wait_for_staging();
  EXPECT_EQ(m.updater->staged_update_version(), "0.4.0");
  EXPECT_EQ(m.updater->staged_update_version(), "0.4.0");  // reading changes nothing

  // Exactly two requests, each with "accept" and "user-agent" besides "Host".
  const std::vector<SeenRequest> seen = server_->take_requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/good/latest.json");
  EXPECT_EQ(seen[1].path, "/files/setup.exe");
  const char* accepts[] = {"application/json", "application/octet-stream"};
  for (std::size_t i = 0; i < 2; ++i) {
    const std::map<std::string, std::string> expected = {
        {"accept", accepts[i]},
        {"host", "127.0.0.1:" + server_->url("").substr(server_->url("").rfind(':') + 1)},
        {"user-agent", "tevara-desktop-update/0.3.3"},
    };
    EXPECT_EQ(seen[i].headers, expected);
  }
  EXPECT_EQ(std::string(kUserAgent).size(), 27u);
  EXPECT_TRUE(std::string(kUserAgent).ends_with("/" + std::string(manifest().version)));
}

TEST_F(UpdateFlowTest, StagesNothingWhenThereIsNoGoodUpdate) {
  server_->serve("/invalid/latest.json", R"({"version":"0.4.0","platforms":{},"platforms":{}})");
  server_->serve("/notjson/latest.json", "<html>");
  server_->serve("/nocontent/latest.json", "", 204);
  server_->serve(
      "/nowindows/latest.json",
      R"({"version":"0.4.0","platforms":{"linux-x86_64":{"url":"https://127.0.0.1/x","signature":"x"}}})");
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
    const char* staged = nullptr;
  } cases[] = {
      {"newer version after a 404",
       {server_->url("/none/latest.json"), server_->url("/good/latest.json")},
       true,
       "0.4.0"},
      {"newer version after an invalid manifest",
       {server_->url("/invalid/latest.json"), server_->url("/good/latest.json")},
       true,
       "0.4.0"},
      {"redirect to https", {server_->url("/to-https/latest.json")}, true, "0.4.0"},
      {"placeholders",
       {server_->url("/%7B%7Bcurrent_version%7D%7D/../good/latest.json?t={{target}}")},
       true,
       "0.4.0"},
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
      {"certificate for another name", {server_->url("/good/latest.json", "localhost")}},
      {"no endpoint", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Made m = make(c.endpoints, {}, c.trust_test_ca);
    m.updater->stage_update();
    if (c.staged == nullptr) {
      EXPECT_EQ(m.updater->staged_update_version(), std::nullopt);
      EXPECT_EQ(m.updater->install_staged_update().error(), "no_update");
    } else {
      EXPECT_EQ(m.updater->staged_update_version(), c.staged);
    }
  }
}

TEST_F(UpdateFlowTest, InstallStartsTheSetupProgramAndExits) {
  Made m = make({server_->url("/good/latest.json")}, {"--flag", "two words", "q\"uote"});
  m.updater->stage_update();
  ASSERT_EQ(m.updater->staged_update_version(), "0.4.0");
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
  EXPECT_EQ(m.updater->install_staged_update().error(), "no_update");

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
    release(c.file, "a", "0.4.2", c.file);
    server_->serve("/files/" + c.file, test::read_text(*dir_ / c.file));
    Made m = make({server_->url("/" + c.file + "/latest.json")}, {"--x"});
    m.updater->stage_update();
    ASSERT_EQ(m.updater->staged_update_version(), "0.4.2");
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
  server_->serve("/held/latest.json", manifests_["good"]);
  {
    Made m = make({server_->url("/held/latest.json")});
    m.updater->start_staging();
    server_->wait_for_held_request();
  }  // the destructor cancels and joins
  server_->release_held();
}

TEST_F(UpdateFlowTest, AFailedInstallEmptiesTheSlot) {
  Made m = make({server_->url("/good/latest.json")});
  m.updater->stage_update();
  ASSERT_EQ(m.updater->staged_update_version(), "0.4.0");
  m.record->start_fails = true;
  EXPECT_EQ(m.updater->install_staged_update().error(), "update_failed");
  EXPECT_EQ(m.updater->install_staged_update().error(), "no_update");
  EXPECT_EQ(m.record->started.size(), 1u);
  EXPECT_EQ(*m.exits, 0);
}

TEST_F(UpdateFlowTest, TheSecondSignatureCheckComesBeforeAnyWrite) {
  Made m = make({server_->url("/good/latest.json")});
  m.updater->stage_update();
  Result<std::optional<StagedUpdate>> taken = m.updater->slot().take();
  ASSERT_TRUE(taken.ok());
  ASSERT_TRUE(taken->has_value());
  StagedUpdate staged = std::move(**taken);
  staged.installer[staged.installer.size() - 1] ^= 1;  // changed in memory after staging
  ASSERT_TRUE(m.updater->slot().put(std::move(staged)).ok());

  EXPECT_EQ(m.updater->install_staged_update().error(), "update_failed");
  EXPECT_TRUE(m.record->folders.empty());
  EXPECT_TRUE(m.record->written.empty());
  EXPECT_TRUE(m.record->started.empty());
  EXPECT_EQ(m.updater->install_staged_update().error(), "no_update");
}

TEST_F(UpdateFlowTest, AnUnusableSlotLock) {
  Made m = make({server_->url("/good/latest.json")});
  m.updater->stage_update();
  ASSERT_EQ(m.updater->staged_update_version(), "0.4.0");
  m.updater->slot().make_unusable();
  EXPECT_EQ(m.updater->staged_update_version(), std::nullopt);
  EXPECT_EQ(m.updater->install_staged_update().error(), "update_failed");
  EXPECT_EQ(m.updater->install_staged_update().error(), "update_failed");
  EXPECT_TRUE(m.record->started.empty());

  // Staging into an unusable slot drops the download.
  Made late = make({server_->url("/good/latest.json")});
  late.updater->slot().make_unusable();
  late.updater->stage_update();
  EXPECT_EQ(late.updater->staged_update_version(), std::nullopt);
}

}  // namespace
}  // namespace tevara::updater

namespace tevara::updater {
namespace {

// The Linux build asks for its own key only and starts no Windows installer:
// with the fake launcher, nothing of a Windows release is written or started.
TEST_F(UpdateFlowTest, TheLinuxBuildTakesOnlyItsOwnPackage) {
  release("setup-as-deb", "a", "0.5.0", "setup.exe", "", "linux-x86_64-deb");
  server_->serve("/flat/latest.json", R"({"version":"0.5.0","url":")" +
                                          server_->url("/files/setup.exe") +
                                          R"(","signature":"c2ln"})");
  struct Case {
    const char* what;
    std::string endpoint;
    const char* staged;
  } cases[] = {
      {"Windows keys only", server_->url("/good/latest.json"), nullptr},
      {"top-level pair", server_->url("/flat/latest.json"), nullptr},
      {"a setup program under the Linux key", server_->url("/setup-as-deb/latest.json"), "0.5.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateConfig config = config_from_manifest();
    ASSERT_EQ(config.target, "linux");
    config.endpoints = {c.endpoint};
    config.pubkey = pubkey("a");
    EXPECT_EQ(request_url("https://h/{{target}}/{{bundle_type}}", config), "https://h/linux/deb");
    auto record = std::make_shared<FakeLauncher::Record>();
    int exits = 0;
    Updater updater(config, platform::make_http_client(std::string(kUserAgent), *dir_ / "cert.pem"),
                    std::make_unique<FakeLauncher>(dir_->path(), record), {},
                    [&exits] { ++exits; });
    updater.stage_update();
    if (c.staged == nullptr) {
      EXPECT_EQ(updater.staged_update_version(), std::nullopt);
      continue;
    }
    EXPECT_EQ(updater.staged_update_version(), c.staged);
    EXPECT_EQ(updater.install_staged_update().error(), "update_failed");
    EXPECT_TRUE(record->written.empty());
    EXPECT_TRUE(record->started.empty());
    EXPECT_EQ(exits, 0);
  }
}

// The real Linux launcher with a signed Debian package: it goes to apt-get
// through the approval program (here a recorder standing in for pkexec, whose
// polkit agent needs a desktop session and a person), and the shell is started
// again with its own arguments only when the install ended well.
TEST_F(UpdateFlowTest, TheLinuxHostInstallsItsDebianPackage) {
  const fs::path pkg = *dir_ / "deb-root";
  fs::create_directories(pkg / "DEBIAN");
  test::write_text(pkg / "DEBIAN/control",
                   "Package: tevara-desktop\nVersion: 0.5.0\nArchitecture: all\n"
                   "Maintainer: Tevara <desktop@tevara.example>\nDescription: test package\n");
  run("dpkg-deb --root-owner-group -Zgzip --build " + sh_quote(pkg.string()) + " " +
      sh_quote(path("tevara.deb")) + " >/dev/null");
  release("deb", "a", "0.5.0", "tevara.deb", "", "linux-x86_64-deb");
  server_->serve("/files/tevara.deb", test::read_text(*dir_ / "tevara.deb"));

  // Each recorder writes its arguments, one a line; the approval one then ends
  // with the status in approve-status.
  const std::string approved = path("approve.txt"), restarted = path("restart.txt");
  test::write_text(*dir_ / "approve.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " +
                                             sh_quote(approved) + "\nexit $(cat " +
                                             sh_quote(path("approve-status")) + ")\n");
  test::write_text(*dir_ / "restart.sh",
                   "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + sh_quote(restarted) + "\n");
  fs::permissions(*dir_ / "approve.sh", fs::perms::owner_all);
  fs::permissions(*dir_ / "restart.sh", fs::perms::owner_all);

  const fs::path temp = *dir_ / "tmp";
  fs::create_directories(temp);
  setenv("TMPDIR", temp.c_str(), 1);

  for (const int approval : {0, 1}) {
    SCOPED_TRACE(approval == 0 ? "approved" : "refused");
    fs::remove(approved);
    fs::remove(restarted);
    test::write_text(*dir_ / "approve-status", std::to_string(approval));
    UpdateConfig config = config_from_manifest();
    config.endpoints = {server_->url("/deb/latest.json")};
    config.pubkey = pubkey("a");
    int exits = 0;
    Updater updater(
        config, platform::make_http_client(std::string(kUserAgent), *dir_ / "cert.pem"),
        platform::make_linux_installer_launcher(*dir_ / "approve.sh", *dir_ / "restart.sh"),
        {"--flag", "two words"}, [&exits] { ++exits; });
    updater.stage_update();
    ASSERT_EQ(updater.staged_update_version(), "0.5.0");
    ASSERT_TRUE(updater.install_staged_update().ok());
    EXPECT_EQ(exits, 1);
    // The watcher is this process's child: it ends after the approval program,
    // or after the restarted shell.
    int status = 0;
    ASSERT_GT(wait(&status), 0);

    const std::vector<std::string> lines = [&] {
      std::vector<std::string> out;
      std::istringstream in(test::read_text(approved));
      for (std::string line; std::getline(in, line);) out.push_back(line);
      return out;
    }();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"/usr/bin/apt-get", "install", "--yes", "--no-remove"}));
    const fs::path package = lines[4];
    EXPECT_EQ(package.filename(), "tevara-desktop.deb");
    EXPECT_EQ(package.parent_path().parent_path(), temp);
    EXPECT_EQ(test::read_text(package), test::read_text(*dir_ / "tevara.deb"));
    if (approval == 0) {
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
  EXPECT_THAT(started.error(), testing::HasSubstr("Exec format error"));
  EXPECT_FALSE(fs::exists(path("ran")));
  unsetenv("TMPDIR");
}

TEST(UpdateExit, EndsTheProcessAtOnceWithStatusZero) {
  EXPECT_EXIT(platform::exit_now(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tevara::updater
