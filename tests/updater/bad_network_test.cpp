// The update task under bad networks: an update server that stalls, closes in
// the middle of a body, or sends endless or oversized bodies. The task ends
// within its limits, holds no more than its caps, and the shell's side of the
// slot answers at once all the while.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "test_support.h"
#include "update_server.h"
#include "updater/updater.h"

namespace tevara::updater {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using BadServer = ::tevara::test::UpdateServerProcess;

// Writes nothing and starts nothing: no install happens in these tests.
class NoLauncher : public platform::InstallerLauncher {
 public:
  Result<fs::path> create_temp_folder() override { return fail(Code::system, "no install here"); }
  Status write_file(const fs::path&, std::span<const std::uint8_t>) override {
    return fail(Code::system, "no install here");
  }
  Status start(const platform::InstallerCommand&) override {
    return fail(Code::system, "no install here");
  }
  fs::path msiexec() override { return "msiexec.exe"; }
};

long peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

class BadNetworkTest : public testing::Test {
 protected:
  // A server whose answers misbehave, by path (update_server.py): "/stall",
  // "/silent", "/endless" and "/huge" as manifests, and manifests naming the
  // misbehaving installers "/cut", "/endless" and "/trickle".
  void SetUp() override {
    server_ = std::make_unique<BadServer>(dir_.path() / "srv");
    ASSERT_TRUE(server_->ok());
    for (const char* path : {"/stall", "/silent", "/endless", "/cut", "/trickle"}) {
      server_->behave(path, path + 1);
    }
    // A well-formed manifest of many megabytes (its notes).
    server_->serve("/huge", R"({"version":"999.0.0","notes":")" + std::string(8u << 20, 'n') +
                                R"(","url":"https://127.0.0.1/x.exe","signature":"x"})");
    for (const char* name : {"stall", "cut", "endless", "trickle"}) {
      server_->serve(std::string("/manifest/") + name, R"({"version":"999.0.0","url":")" +
                                                           server_->url(std::string("/") + name) +
                                                           R"(","signature":"x"})");
    }
  }
  void TearDown() override { server_.reset(); }

  // An updater with the build's settings and limits, except the endpoint and
  // a download folder of the test's.
  std::unique_ptr<Updater> make(const std::string& path, UpdateConfig config) {
    config.endpoints = {server_->url(path)};
    config.download_folder = dir_.path() / "download";
    return std::make_unique<Updater>(
        std::move(config),
        platform::make_http_client(std::string(kUserAgent), BadServer::certificate()),
        std::make_unique<NoLauncher>(), std::vector<std::string>{}, [] {},
        std::make_shared<PendingUpdateSlot>());
  }

  // Runs one staging pass on a thread of the test's, as the shell's worker
  // would; while it runs, the bridge's two questions are answered at once.
  // Returns how long the pass took.
  static Clock::duration stage(Updater& updater) {
    const auto start = Clock::now();
    std::thread worker([&updater] { updater.stage_update(); });
    for (int i = 0; i < 3; ++i) {
      const auto asked = Clock::now();
      EXPECT_EQ(updater.staged_update_version(), std::nullopt);
      EXPECT_EQ(updater.install_staged_update().error().text(), "no_update");
      EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(200));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    worker.join();
    EXPECT_EQ(updater.staged_update_version(), std::nullopt);
    return Clock::now() - start;
  }

  test::TempDir dir_;
  std::unique_ptr<BadServer> server_;
};

// Short time limits, so that the stalls end quickly.
UpdateConfig short_limits() {
  UpdateConfig config = config_from_manifest();
  for (platform::HttpLimits* limits : {&config.manifest_limits, &config.download_limits}) {
    limits->connect = std::chrono::seconds(2);
    limits->rate_window = std::chrono::seconds(2);
    limits->min_rate = 100;
  }
  config.manifest_limits.total = std::chrono::seconds(4);
  return config;
}

TEST_F(BadNetworkTest, StallsEndAtTheTimeLimits) {
  struct Case {
    const char* path;
    std::chrono::seconds at_most;
  } cases[] = {
      {"/silent", std::chrono::seconds(4)},            // the stall limit before any byte
      {"/stall", std::chrono::seconds(4)},             // the stall limit inside a body
      {"/manifest/stall", std::chrono::seconds(4)},    // the same for the installer
      {"/manifest/trickle", std::chrono::seconds(4)},  // the minimum rate: a slow endless body
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto updater = make(c.path, short_limits());
    const auto took = stage(*updater);
    EXPECT_LT(took, c.at_most + std::chrono::seconds(2));
  }
}

TEST_F(BadNetworkTest, BodiesBeyondTheCapsOrCutShortStageNothing) {
  const long rss_before = peak_rss_mib();
  const char* paths[] = {
      "/huge",              // an 8 MiB manifest against the 1 MiB manifest cap
      "/endless",           // an endless manifest
      "/manifest/cut",      // an installer whose connection closes mid-body
      "/manifest/endless",  // an endless installer against the installer cap
  };
  UpdateConfig config = config_from_manifest();
  EXPECT_EQ(config.manifest_limits.max_body_bytes, kMaxManifestBytes);
  EXPECT_EQ(config.download_limits.max_body_bytes, kMaxInstallerBytes);
  // The installer cap scaled down to keep the test short; the size rule is the same.
  config.download_limits.max_body_bytes = 16u << 20;
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    auto updater = make(path, config);
    const auto took = stage(*updater);
    EXPECT_LT(took, std::chrono::seconds(60));
  }
  // Held at most once: the largest body allowed, twice over while it grows.
  // (AddressSanitizer keeps freed memory in quarantine: no measure there.)
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(peak_rss_mib() - rss_before, 3 * 16 + 16);
#else
  (void)rss_before;
#endif
}

}  // namespace
}  // namespace tevara::updater
