// The update task under bad networks: an update server that stalls, closes in
// the middle of a body, or sends endless or oversized bodies. The task ends
// within its limits, holds no more than its caps, and the shell's side of the
// slot answers at once all the while.
#include <sys/resource.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "test_support.h"
#include "updater/updater.h"

namespace tevara::updater {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::run;
using test::sh_quote;

// An HTTPS server on 127.0.0.1 whose answers misbehave, by path.
class BadServer {
 public:
  BadServer(const fs::path& cert, const fs::path& key) : server_(cert.c_str(), key.c_str()) {
    // Headers, a few bytes, then nothing until the test ends.
    server_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/json",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write("{\"version\"", 10);
                                 wait_for_end();
                                 return false;
                               });
    });
    // No answer at all until the test ends.
    server_.Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
      wait_for_end();
      res.status = 503;
    });
    // A body announced as 100 000 bytes that ends after 1 000: the connection closes.
    server_.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100000, "application/octet-stream",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset > 0) return false;
                                 const std::string part = "MZ" + std::string(998, 'x');
                                 return sink.write(part.data(), part.size());
                               });
    });
    // A chunked body without end, as fast as the client reads it.
    server_.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
            const std::string block = (offset == 0 ? "MZ" : "") + std::string(65536, 'x');
            return !ended() && sink.write(block.data(), block.size());
          });
    });
    // A chunked body without end, a few bytes every half second: never a stall.
    server_.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [this](std::size_t offset, httplib::DataSink& sink) {
                                         if (offset > 0 && wait_for_end(500)) return false;
                                         const std::string part = offset == 0 ? "MZ" : "xxxxxxxx";
                                         return sink.write(part.data(), part.size());
                                       });
    });
    // A well-formed manifest of many megabytes (its notes).
    server_.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"version":"0.4.0","notes":")" + std::string(8u << 20, 'n') +
                          R"(","url":"https://127.0.0.1/x.exe","signature":"x"})",
                      "application/json");
    });
    // A manifest that names the misbehaving downloads.
    server_.Get(R"(/manifest/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_content(R"({"version":"0.4.0","url":")" + url("/" + req.matches[1].str()) +
                          R"(","signature":"x"})",
                      "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~BadServer() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    end_.notify_all();
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  bool ok() const { return port_ > 0; }

 private:
  void wait_for_end() {
    std::unique_lock lock(mutex_);
    end_.wait(lock, [this] { return ended_; });
  }
  // Whether the test ended within `ms` milliseconds.
  bool wait_for_end(int ms) {
    std::unique_lock lock(mutex_);
    return end_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return ended_; });
  }
  bool ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  httplib::SSLServer server_;
  int port_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable end_;
  bool ended_ = false;
};

// Writes nothing and starts nothing: no install happens in these tests.
class NoLauncher : public platform::InstallerLauncher {
 public:
  Result<fs::path> create_temp_folder() override { return fail("no install here"); }
  Status write_file(const fs::path&, std::span<const std::uint8_t>) override {
    return fail("no install here");
  }
  Status start(const platform::InstallerCommand&) override { return fail("no install here"); }
  fs::path msiexec() override { return "msiexec.exe"; }
};

long peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

class BadNetworkTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
        sh_quote((*dir_ / "key.pem").string()) + " -out " +
        sh_quote((*dir_ / "cert.pem").string()) + " 2>/dev/null");
  }
  static void TearDownTestSuite() { delete dir_; }

  void SetUp() override {
    server_ = std::make_unique<BadServer>(*dir_ / "cert.pem", *dir_ / "key.pem");
    ASSERT_TRUE(server_->ok());
  }
  void TearDown() override { server_.reset(); }

  // An updater with the build's settings and limits, except the endpoint.
  std::unique_ptr<Updater> make(const std::string& path, UpdateConfig config) {
    config.endpoints = {server_->url(path)};
    return std::make_unique<Updater>(
        std::move(config), platform::make_http_client(std::string(kUserAgent), *dir_ / "cert.pem"),
        std::make_unique<NoLauncher>(), std::vector<std::string>{}, [] {});
  }

  // Runs one staging pass; while it runs, the bridge's two questions are
  // answered at once. Returns how long the pass took.
  static Clock::duration stage(Updater& updater) {
    const auto start = Clock::now();
    updater.start_staging();
    for (int i = 0; i < 3; ++i) {
      const auto asked = Clock::now();
      EXPECT_EQ(updater.staged_update_version(), std::nullopt);
      EXPECT_EQ(updater.install_staged_update().error(), "no_update");
      EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(200));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    updater.wait_for_staging();
    EXPECT_EQ(updater.staged_update_version(), std::nullopt);
    return Clock::now() - start;
  }

  static test::TempDir* dir_;
  std::unique_ptr<BadServer> server_;
};

test::TempDir* BadNetworkTest::dir_ = nullptr;

// Short time limits, so that the stalls end quickly.
UpdateConfig short_limits() {
  UpdateConfig config = config_from_manifest();
  for (platform::HttpLimits* limits : {&config.manifest_limits, &config.download_limits}) {
    limits->connect = std::chrono::seconds(2);
    limits->stall = std::chrono::seconds(2);
    limits->total = std::chrono::seconds(4);
  }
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
      {"/manifest/trickle", std::chrono::seconds(4)},  // the total limit: a slow endless body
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
