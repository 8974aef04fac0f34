// Many hostile connections at once against the real listener with its
// default deadlines: slow heads, slow bodies, lingering connections and
// preflights that announce a body and trickle it. Every one of them ends at
// its deadline, the shell stays up, and an authorised request is answered
// all the while: in 50 ms at the median and never later than a second (each
// answer timed by the client; a stall behind hostile traffic is seconds, a
// busy machine's hiccup is not).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bridge/bridge.h"
#include "raw_http.h"
#include "recording_services.h"

namespace tevara::bridge {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::head;
using testing::kAuth;
using testing::kOrigin;
using testing::kToken;
using testing::RawConnection;
using testing::RecordingServices;

constexpr std::uint16_t kFirstPort = 29891;
constexpr std::uint16_t kLastPort = 29990;
constexpr auto kMedianBound = 50ms;
constexpr auto kAnswerBound = 1s;

const std::string kTwoBlack("\x00\x00\x00\xff\x00\x00\x00\xff", 8);

class Load : public ::testing::Test {
 protected:
  void start(const BridgeOptions& options) {
    auto started = start_bridge_server(access_, RecordingServices::services(host_), options);
    ASSERT_TRUE(started.ok());
    server_ = std::move(*started);
    port_ = server_->port();
  }
  void start() { start({.first_port = kFirstPort, .last_port = kLastPort}); }

  // Opens `count` connections that each send `opening`, then one byte of
  // `trickle` every `every` until `stop`; meanwhile the authorised client
  // sends `probe` over one keep-alive connection every 20 ms and times each
  // answer. Returns the hostile connections.
  std::vector<std::unique_ptr<RawConnection>> under_load(int count, const std::string& opening,
                                                         std::chrono::milliseconds every,
                                                         std::chrono::milliseconds stop,
                                                         const std::string& probe) {
    std::vector<std::unique_ptr<RawConnection>> hostile;
    for (int i = 0; i < count; ++i) {
      hostile.push_back(std::make_unique<RawConnection>(port_));
      EXPECT_TRUE(hostile.back()->send_all(opening));
    }
    const auto end = Clock::now() + stop;
    std::atomic<bool> done{false};
    std::thread trickler([&] {
      while (!done) {
        const auto next = Clock::now() + every;
        for (auto& c : hostile) c->send_all("a");
        while (!done && Clock::now() < next) std::this_thread::sleep_for(10ms);
      }
    });
    RawConnection client(port_);
    std::vector<Clock::duration> times;
    while (Clock::now() < end) {
      const auto sent = Clock::now();
      if (!client.send_all(probe)) {
        ADD_FAILURE() << "the authorised client's connection failed";
        break;
      }
      const auto r = client.read_response();
      const auto took = Clock::now() - sent;
      if (!r) {
        ADD_FAILURE() << "no answer to the authorised client";
        break;
      }
      EXPECT_EQ(r->status, 200);
      EXPECT_LE(took, kAnswerBound)
          << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us";
      times.push_back(took);
      ++answered_;
      std::this_thread::sleep_for(20ms);
    }
    done = true;
    trickler.join();
    if (!times.empty()) {
      std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
      const Clock::duration median = times[times.size() / 2];
      EXPECT_LE(median, kMedianBound)
          << std::chrono::duration_cast<std::chrono::microseconds>(median).count() << " us";
    }
    return hostile;
  }

  std::string status_probe() const { return head(port_, "GET /status HTTP/1.1", kAuth); }
  std::string print_probe() const {
    return head(port_, "POST /print?width=2&height=1 HTTP/1.1", kAuth + "Content-Length: 8\r\n") +
           kTwoBlack;
  }

  std::shared_ptr<RecordingServices> host_ = std::make_shared<RecordingServices>();
  std::shared_ptr<AccessState> access_ = std::make_shared<AccessState>(kToken, kOrigin);
  std::unique_ptr<BridgeServer> server_;
  std::uint16_t port_ = 0;
  int answered_ = 0;
};

// What the hostile connections do, and what each gets before the close.
enum class Kind { kSlowHead, kSlowBody, kLingering };
struct Slow {
  Kind kind;
  int connections;
};

std::string slow_name(const ::testing::TestParamInfo<Slow>& info) {
  static const char* const kKinds[] = {"Heads", "Bodies", "Lingering"};
  return kKinds[static_cast<int>(info.param.kind)] + std::to_string(info.param.connections);
}

class SlowConnections : public Load, public ::testing::WithParamInterface<Slow> {};

// With the default deadlines, past them, all reached at about the same time.
TEST_P(SlowConnections, EndAtTheirDeadlineWhileTheShellAnswers) {
  const Slow slow = GetParam();
  start();
  const BridgeOptions defaults;
  std::string opening;
  std::chrono::milliseconds every{2000};
  std::chrono::milliseconds deadline{0};
  switch (slow.kind) {
    case Kind::kSlowHead:
      // A byte every 2 s; the whole head is due 10 s after its first byte.
      opening = "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nX: ";
      deadline = defaults.head_deadline;
      break;
    case Kind::kSlowBody:
      // An authorised upload whose 64 bytes come one every 2 s.
      opening =
          head(port_, "POST /print?width=4&height=4 HTTP/1.1", kAuth + "Content-Length: 64\r\n");
      deadline = defaults.body_time(64);
      break;
    case Kind::kLingering:
      // Refused from the head (a foreign origin), then bytes every 200 ms
      // while the bridge drains before it closes.
      opening = head(port_, "POST /drawer HTTP/1.1",
                     "Origin: https://evil.example\r\nContent-Length: 1000000\r\n");
      every = 200ms;
      deadline = defaults.linger;
      break;
  }
  const auto hostile = under_load(slow.connections, opening, every, deadline + 3s, status_probe());
  EXPECT_GT(answered_, 50);
  for (auto& c : hostile) {
    // Closed by now: well before the 30 s idle time would close them.
    c->set_receive_timeout_seconds(2);
    const auto r = c->read_response();
    if (slow.kind == Kind::kLingering) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 403);
    } else {
      EXPECT_FALSE(r) << r->status;
    }
    EXPECT_TRUE(c->wait_closed());
  }
  EXPECT_TRUE(host_->prints().empty());
  // Still serving.
  RawConnection after(port_);
  ASSERT_TRUE(after.send_all(print_probe()));
  const auto r = after.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

INSTANTIATE_TEST_SUITE_P(Default, SlowConnections,
                         ::testing::Values(Slow{Kind::kSlowHead, 8}, Slow{Kind::kSlowHead, 64},
                                           Slow{Kind::kSlowBody, 8}, Slow{Kind::kSlowBody, 64},
                                           Slow{Kind::kLingering, 8}, Slow{Kind::kLingering, 64}),
                         slow_name);

class TricklingPreflights : public Load, public ::testing::WithParamInterface<int> {};

// Preflights need no token. Each announces a full-size body and sends a byte
// every 5 s: none of it is read or counted against the body budget, so an
// authorised print is answered at once.
TEST_P(TricklingPreflights, HoldNothingWhileAPrintIsAnswered) {
  start();
  const std::string opening =
      head(port_, "OPTIONS /print HTTP/1.1",
           "Origin: " + std::string(kOrigin) + "\r\nContent-Length: 8388608\r\n");
  const auto hostile = under_load(GetParam(), opening, 5000ms, 6s, print_probe());
  EXPECT_GT(answered_, 50);
  EXPECT_EQ(host_->prints().size(), static_cast<std::size_t>(answered_));
  for (auto& c : hostile) {
    c->set_receive_timeout_seconds(2);
    const auto r = c->read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 204);
    EXPECT_TRUE(c->wait_closed());
  }
}

INSTANTIATE_TEST_SUITE_P(Default, TricklingPreflights, ::testing::Values(4, 64));

// 64 connections dribbling their heads and 256 idle ones do not hold an
// authorized request; the slow heads are closed at their deadline.
TEST_F(Load, SlowAndIdleConnectionsHoldNothing) {
  start({.first_port = kFirstPort, .last_port = kLastPort, .head_deadline = 1500ms});
  std::vector<std::unique_ptr<RawConnection>> slow, idle;
  for (int i = 0; i < 64; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port_));
    slow.back()->send_all("GET /status HTTP/1.1\r\nX: ");
  }
  for (int i = 0; i < 256; ++i) idle.push_back(std::make_unique<RawConnection>(port_));
  for (int round = 0; round < 3; ++round) {
    for (auto& s : slow) s->send_all("a");
    RawConnection c(port_);
    ASSERT_TRUE(c.send_all(status_probe()));
    const auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  for (auto& s : slow) {
    s->set_receive_timeout_seconds(5);
    EXPECT_FALSE(s->read_response());
    EXPECT_TRUE(s->wait_closed());
  }
}

// Past the connection cap the oldest idle connection is closed, never the new one.
TEST_F(Load, ConnectionCapClosesTheOldestIdle) {
  start({.first_port = kFirstPort, .last_port = kLastPort, .max_connections = 8});
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port_));
    std::this_thread::sleep_for(20ms);
  }
  RawConnection newest(port_);
  ASSERT_TRUE(newest.send_all(status_probe()));
  const auto r = newest.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(idle[0]->wait_closed());
  for (std::size_t i = 1; i < idle.size(); ++i) EXPECT_FALSE(idle[i]->readable_now());
}

// The body budget: a body is read only when its whole declared length fits.
// With room for one full body, a second upload gets its "100 Continue" (and
// is read) only when the first has been answered; each one is answered.
TEST_F(Load, BodyBudgetMakesUploadsWaitNotFail) {
  start({.first_port = kFirstPort, .last_port = kLastPort, .body_budget = kMaxBodyBytes + 1});
  std::string body(kMaxBodyBytes, '\xff');
  const std::string upload = head(
      port_, "POST /print?width=1024&height=2048 HTTP/1.1",
      kAuth + "Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n");
  RawConnection first(port_), second(port_);
  ASSERT_TRUE(first.send_all(upload));
  const auto go_first = first.read_response();
  ASSERT_TRUE(go_first);
  EXPECT_EQ(go_first->status, 100);
  ASSERT_TRUE(second.send_all(upload));
  // The budget is the first one's until its answer.
  EXPECT_FALSE(second.readable_now(500));
  ASSERT_TRUE(first.send_all(body));
  const auto done_first = first.read_response();
  ASSERT_TRUE(done_first);
  EXPECT_EQ(done_first->status, 200);
  const auto go_second = second.read_response();
  ASSERT_TRUE(go_second);
  EXPECT_EQ(go_second->status, 100);
  ASSERT_TRUE(second.send_all(body));
  const auto done_second = second.read_response();
  ASSERT_TRUE(done_second);
  EXPECT_EQ(done_second->status, 200);

  // Four at once, unread until their turn: every one is answered.
  constexpr int kUploads = 4;
  std::vector<std::thread> uploads;
  std::atomic<int> answered{0};
  const std::string plain = head(port_, "POST /print?width=1024&height=2048 HTTP/1.1",
                                 kAuth + "Content-Length: " + std::to_string(body.size()) + "\r\n");
  for (int i = 0; i < kUploads; ++i) {
    uploads.emplace_back([&] {
      RawConnection c(port_);
      c.send_all(plain + body);
      const auto r = c.read_response();
      if (r && r->status == 200) ++answered;
    });
  }
  for (auto& t : uploads) t.join();
  EXPECT_EQ(answered, kUploads);
  EXPECT_EQ(host_->prints().size(), 2u + kUploads);
}

// A body trickled by a client with the token holds the budget only until its
// deadline (its length at the least rate): then the next upload is read.
TEST_F(Load, TrickledBodyReleasesTheBudgetAtItsDeadline) {
  start({.first_port = kFirstPort,
         .last_port = kLastPort,
         .body_deadline = 300ms,
         .body_min_rate = 1u << 30,
         .body_budget = kMaxBodyBytes + 1});
  const std::string upload = head(
      port_, "POST /print?width=1024&height=2048 HTTP/1.1",
      kAuth + "Expect: 100-continue\r\nContent-Length: " + std::to_string(kMaxBodyBytes) + "\r\n");
  RawConnection trickler(port_), next(port_);
  ASSERT_TRUE(trickler.send_all(upload));
  const auto go = trickler.read_response();
  ASSERT_TRUE(go);
  EXPECT_EQ(go->status, 100);
  ASSERT_TRUE(next.send_all(upload));
  for (int i = 0; i < 3; ++i) {
    trickler.send_all("a");
    std::this_thread::sleep_for(50ms);
  }
  // Cut off unanswered at its deadline; the next upload may go on.
  EXPECT_FALSE(trickler.read_response());
  next.set_receive_timeout_seconds(5);
  const auto go_next = next.read_response();
  ASSERT_TRUE(go_next);
  EXPECT_EQ(go_next->status, 100);
  EXPECT_TRUE(host_->prints().empty());
}

// After a 413 the bridge reads no more than it drains while closing: a
// client streaming on gets a closed connection, and the bridge serves on.
TEST_F(Load, StreamingAfterA413) {
  start({.first_port = kFirstPort, .last_port = kLastPort, .linger = 200ms});
  RawConnection c(port_);
  c.send_all(head(port_, "POST /drawer HTTP/1.1", kAuth + "Content-Length: 9000000\r\n"));
  const auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  // The bridge drains for its linger time, then closes: sending fails.
  const std::string chunk(1 << 16, 'G');
  const auto give_up = Clock::now() + 20s;
  bool sending = true;
  while (sending && Clock::now() < give_up) sending = c.send_all(chunk);
  EXPECT_FALSE(sending);
  RawConnection other(port_);
  ASSERT_TRUE(other.send_all(status_probe()));
  const auto ok = other.read_response();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_TRUE(host_->prints().empty());
}

}  // namespace
}  // namespace tevara::bridge
