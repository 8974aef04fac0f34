// A local program without the token floods the real listener, with its
// default limits, with connections: about 1,300 new ones a second and up to
// 4,000 open at once, each sending one byte of a head, or a request the
// bridge refuses that it then keeps open, or a preflight it keeps alive, or
// each of these (and nothing) in turn. Meanwhile the page sends its
// authorised requests, each on a fresh connection, half of them after a
// preflight: every one is answered.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdio>
#include <list>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include "bridge/bridge.h"
#include "raw_http.h"
#include "recording_services.h"

namespace tevara::bridge {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using testing::head;
using testing::kAuth;
using testing::kOrigin;
using testing::kToken;
using testing::RawConnection;
using testing::RecordingServices;

constexpr std::uint16_t kFirstPort = 30891;
constexpr std::uint16_t kLastPort = 30990;

// The flood: 1,300 new connections a second, evenly (the ones due are
// opened every millisecond), while fewer than 4,000 are open.
constexpr double kPerSecond = 1300;
constexpr auto kTick = 1ms;
constexpr std::size_t kMaxOpen = 4000;
// Each hostile connection is kept this long: past the bridge's linger time
// (2 s), within its head deadline (10 s).
constexpr auto kHold = 3000ms;
// The page: this many requests, one every 25 ms, from when the flood has
// been running for a while. As a browser's, each head leaves a little after
// its connection is made: at once, or after one of these pauses; half of
// them after a preflight on the same connection.
constexpr int kPageRequests = 120;
constexpr auto kPageEvery = 25ms;
constexpr auto kFloodLead = 600ms;
constexpr std::array<std::chrono::milliseconds, 4> kHeadPauses{0ms, 1ms, 5ms, 20ms};

// The hostile program: on a thread of its own, opens connections at the
// flood's rate while fewer than kMaxOpen are open (or connecting), sends
// each the next of `openings` in turn and keeps it for kHold, or until the
// bridge closes it before answering anything.
class Flood {
 public:
  Flood(std::uint16_t port, std::vector<std::string> openings)
      : port_(port), openings_(std::move(openings)) {}
  ~Flood() { stop(); }

  void start() {
    began_ = Clock::now();
    tick();
    thread_ = std::thread([this] { io_.run(); });
  }
  void stop() {
    if (!thread_.joinable()) return;
    asio::post(io_, [this] {
      stopping_ = true;
      ticker_.cancel();
      for (auto& c : connections_) {
        error_code ec;
        c->socket.close(ec);
        c->hold.cancel();
      }
    });
    thread_.join();
  }

  std::size_t opened() const { return opened_; }
  std::size_t peak_open() const { return peak_; }
  // Closed by the bridge before it answered anything.
  std::size_t closed_unanswered() const { return closed_unanswered_; }
  std::size_t answered() const { return answered_; }

 private:
  struct Connection {
    explicit Connection(asio::io_context& io) : socket(io), hold(io) {}
    tcp::socket socket;
    asio::steady_timer hold;
    std::array<char, 1024> buffer{};
    bool answered = false;
    bool gone = false;
    std::list<std::unique_ptr<Connection>>::iterator self;
  };

  void tick() {
    if (stopping_) return;
    const std::chrono::duration<double> elapsed = Clock::now() - began_;
    const auto due = static_cast<std::size_t>(elapsed.count() * kPerSecond);
    for (; started_ < due && connections_.size() < kMaxOpen; ++started_) open();
    // Not made up later: the rate is at most kPerSecond.
    started_ = std::max(started_, due);
    ticker_.expires_after(kTick);
    ticker_.async_wait([this](error_code ec) {
      if (!ec) tick();
    });
  }

  void open() {
    connections_.push_back(std::make_unique<Connection>(io_));
    Connection* c = connections_.back().get();
    c->self = std::prev(connections_.end());
    peak_ = std::max(peak_, connections_.size());
    c->socket.async_connect({asio::ip::address_v4::loopback(), port_}, [this, c](error_code ec) {
      if (ec) return drop(c);
      const std::string& opening = openings_[opened_++ % openings_.size()];
      c->hold.expires_after(kHold);
      c->hold.async_wait([this, c](error_code) { drop(c); });
      if (!opening.empty()) {
        asio::async_write(c->socket, asio::buffer(opening), [](error_code, std::size_t) {});
      }
      read(c);
    });
  }

  void read(Connection* c) {
    c->socket.async_read_some(asio::buffer(c->buffer), [this, c](error_code ec, std::size_t n) {
      if (c->gone) return;
      if (!ec) {
        if (n > 0 && !c->answered) {
          c->answered = true;
          ++answered_;
        }
        return read(c);
      }
      if (stopping_) return;
      // An answered connection is kept open until its hold ends.
      if (c->answered) return;
      ++closed_unanswered_;
      drop(c);
    });
  }

  // Closes and forgets the connection once nothing of it is outstanding.
  void drop(Connection* c) {
    if (!c->gone) {
      c->gone = true;
      error_code ec;
      c->socket.close(ec);
      c->hold.cancel();
      // The handlers still queued see `gone`; the connection is freed after them.
      asio::post(io_, [this, c] { asio::post(io_, [this, c] { connections_.erase(c->self); }); });
    }
  }

  std::uint16_t port_;
  std::vector<std::string> openings_;
  asio::io_context io_{1};
  asio::steady_timer ticker_{io_};
  std::list<std::unique_ptr<Connection>> connections_;
  std::thread thread_;
  bool stopping_ = false;
  Clock::time_point began_;
  std::size_t started_ = 0;
  std::size_t opened_ = 0;
  std::size_t peak_ = 0;
  std::atomic<std::size_t> closed_unanswered_{0};
  std::atomic<std::size_t> answered_{0};
};

// What the hostile connections send before they wait, in turn.
enum class Opening { kNothing, kOneByte, kRefused, kPreflight };
struct FloodCase {
  const char* name;
  std::vector<Opening> openings;
};

std::string opening_bytes(Opening opening, std::uint16_t port) {
  const std::string origin = std::string("Origin: ") + kOrigin + "\r\n";
  switch (opening) {
    case Opening::kNothing:
      return {};
    case Opening::kOneByte:
      // The first byte of a head.
      return "G";
    case Opening::kRefused:
      // No token: answered 403 and closed, then lingered on.
      return head(port, "POST /update/install HTTP/1.1", origin);
    case Opening::kPreflight:
      // Needs no token: answered 204 and kept alive.
      return head(port, "OPTIONS /update/install HTTP/1.1", origin);
  }
  return {};
}

std::string case_name(const ::testing::TestParamInfo<FloodCase>& info) {
  return info.param.name;
}
void PrintTo(const FloodCase& flood, std::ostream* out) {
  *out << flood.name;
}

class ConnectionFlood : public ::testing::TestWithParam<FloodCase> {
 protected:
  static void SetUpTestSuite() {
    // The hostile program's descriptors are this process's: room for them
    // and the bridge's.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t want = 2 * kMaxOpen + 1024;
    if (limit.rlim_cur < want) {
      limit.rlim_cur = std::min(want, limit.rlim_max);
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    ASSERT_GE(limit.rlim_cur, want) << "the descriptor limit is too low for the flood";
  }
};

// Whatever the flood does, the page's requests on fresh connections are all
// answered, and the flood really was far past the connection cap.
TEST_P(ConnectionFlood, EveryAuthorisedRequestOfThePageIsAnswered) {
  auto host = std::make_shared<RecordingServices>();
  auto access = std::make_shared<AccessState>(kToken, kOrigin);
  const BridgeOptions options{.first_port = kFirstPort, .last_port = kLastPort};
  auto started = start_bridge_server(access, RecordingServices::services(host), options);
  ASSERT_TRUE(started.ok());
  const std::unique_ptr<BridgeServer> server = std::move(*started);
  const std::uint16_t port = server->port();

  const std::vector<Opening>& kinds = GetParam().openings;
  std::vector<std::string> openings;
  for (const Opening opening : kinds) openings.push_back(opening_bytes(opening, port));
  Flood flood(port, openings);
  flood.start();
  std::this_thread::sleep_for(kFloodLead);

  const std::string auth = kAuth + "Connection: close\r\n";
  const std::string status = head(port, "GET /status HTTP/1.1", auth);
  const std::string drawer = head(port, "POST /drawer HTTP/1.1", auth + "Content-Length: 0\r\n");
  // A browser's preflight: kept alive, the request follows on the same connection.
  const std::string preflight = head(port, "OPTIONS /drawer HTTP/1.1",
                                     std::string("Origin: ") + kOrigin +
                                         "\r\nAccess-Control-Request-Method: POST\r\n"
                                         "Access-Control-Request-Headers: x-tevara-token\r\n");
  int answered = 0;
  int drawers = 0;
  std::vector<Clock::duration> times;
  for (int i = 0; i < kPageRequests; ++i) {
    // Every pause with each request, with and without a preflight first.
    const std::size_t pauses = kHeadPauses.size();
    const bool is_drawer = i / pauses % 2 == 1;
    const bool preflight_first = i / (2 * pauses) % 2 == 1;
    RawConnection c(port);
    c.set_receive_timeout_seconds(10);
    std::this_thread::sleep_for(kHeadPauses[i % pauses]);
    const auto sent = Clock::now();
    bool preflight_answered = true;
    if (preflight_first) {
      preflight_answered = false;
      if (c.connected() && c.send_all(preflight)) {
        const auto r = c.read_response();
        preflight_answered = r && r->status == 204;
      }
    }
    if (preflight_answered && c.connected() && c.send_all(is_drawer ? drawer : status)) {
      const auto r = c.read_response();
      if (r && r->status == 200) {
        ++answered;
        drawers += is_drawer ? 1 : 0;
        times.push_back(Clock::now() - sent);
      }
    }
    std::this_thread::sleep_for(kPageEvery);
  }
  flood.stop();

  std::sort(times.begin(), times.end());
  const auto us = [](Clock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
  };
  std::printf(
      "flood: %zu connections opened, %zu open at the peak, %zu closed unanswered, "
      "%zu answered; page: %d of %d answered (%d lost), median %lld us, slowest %lld us\n",
      flood.opened(), flood.peak_open(), flood.closed_unanswered(), flood.answered(), answered,
      kPageRequests, kPageRequests - answered, times.empty() ? 0 : us(times[times.size() / 2]),
      times.empty() ? 0 : us(times.back()));

  EXPECT_EQ(answered, kPageRequests) << kPageRequests - answered << " lost";
  EXPECT_EQ(host->prints().size(), static_cast<std::size_t>(drawers));
  // The flood was past the cap: more open at once than it; silent and
  // one-byte connections closed by the bridge long before their deadlines
  // (which are past the flood's end); many more refused than it can hold.
  EXPECT_GT(flood.peak_open(), options.max_connections);
  const auto has = [&](Opening o) {
    return std::find(kinds.begin(), kinds.end(), o) != kinds.end();
  };
  if (has(Opening::kNothing) || has(Opening::kOneByte)) {
    EXPECT_GT(flood.closed_unanswered(), options.max_connections);
  }
  if (has(Opening::kRefused) || has(Opening::kPreflight)) {
    EXPECT_GT(flood.answered(), 2 * options.max_connections);
  }
}

INSTANTIATE_TEST_SUITE_P(Default, ConnectionFlood,
                         ::testing::Values(FloodCase{"OneByteHeads", {Opening::kOneByte}},
                                           FloodCase{"RefusedAndLingering", {Opening::kRefused}},
                                           // Preflights need no token: answered, then kept alive.
                                           FloodCase{"PreflightsKeptAlive", {Opening::kPreflight}},
                                           // Every kind in turn, the cap choosing among them.
                                           FloodCase{"Mixed",
                                                     {Opening::kNothing, Opening::kOneByte,
                                                      Opening::kRefused, Opening::kPreflight}}),
                         case_name);

}  // namespace
}  // namespace tevara::bridge
