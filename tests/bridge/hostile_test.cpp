// Traffic a foreign page or a broken client can send the bridge, byte for
// byte over real loopback sockets: every request is framed exactly, nothing
// unread is ever parsed as a request, and no connection can hold the others.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "bridge/bridge.h"
#include "bridge/pipeline.h"
#include "raw_http.h"
#include "recording_host.h"

namespace tevara::bridge {
namespace {

using testing::RawConnection;
using testing::RawResponse;
using testing::RecordingHost;

constexpr char kToken[] = "0123456789abcdef0123456789abcdef";
constexpr char kOrigin[] = "https://shop.example.com";
constexpr std::uint16_t kFirstPort = 28891;
constexpr std::uint16_t kLastPort = 28990;

const std::string kAuth =
    std::string("Origin: ") + kOrigin + "\r\nx-tevara-token: " + kToken + "\r\n";
const std::string kForeign = "Origin: https://evil.example\r\n";
// A request that, parsed from unread bytes, would open the drawer.
const std::string kDrawer =
    "POST /drawer HTTP/1.1\r\nHost: x\r\n" + kAuth + "Content-Length: 0\r\n\r\n";

std::string head(std::string_view request_line, std::string_view fields) {
  return std::string(request_line) + "\r\nHost: 127.0.0.1\r\n" + std::string(fields) + "\r\n";
}

struct Expected {
  int status;
  int cross_origin_headers = -1;  // -1: not checked
  std::string body = "\x01";      // "\x01": not checked
};

struct Case {
  const char* name;
  std::vector<std::string> segments;  // sent with a pause between them
  std::vector<Expected> answers;      // in order
  bool closed_after;                  // the bridge then closes the connection
  std::size_t prints = 0;             // drawer pulses and receipts that reached the host
};

const std::string kForbidden = R"({"error":true,"code":"forbidden"})";
const std::string kNotAllowed = R"({"error":true,"code":"method_not_allowed"})";
const std::string kNotFound = R"({"error":true,"code":"not_found"})";

std::vector<Case> cases() {
  const std::string over = "Content-Length: 9000000\r\n";
  return {
      {"413 closes: the unread body is not a request",
       {head("POST /print?width=1&height=1 HTTP/1.1", kAuth + over) + kDrawer},
       {{413, 0, ""}},
       true},
      {"413 comes first, even for a foreign origin",
       {head("POST /drawer HTTP/1.1", kForeign + over)},
       {{413, 0, ""}},
       true},
      {"413 for a length too large for 64 bits",
       {head("POST /drawer HTTP/1.1", kAuth + "Content-Length: 99999999999999999999999\r\n")},
       {{413, 0, ""}},
       true},
      {"GET body arriving later is read, not parsed",
       {head("GET /status HTTP/1.1",
             kAuth + "Content-Length: " + std::to_string(kDrawer.size()) + "\r\n"),
        kDrawer},
       {{200, 6}},
       false},
      {"OPTIONS body arriving later is read, not parsed",
       {head("OPTIONS /print HTTP/1.1", "Origin: " + std::string(kOrigin) + "\r\nContent-Length: " +
                                            std::to_string(kDrawer.size()) + "\r\n"),
        kDrawer},
       {{204, 6, ""}},
       false},
      {"foreign origin: 403 from the head, body never read, closed",
       {head("POST /drawer HTTP/1.1",
             kForeign + "Content-Length: " + std::to_string(kDrawer.size()) + "\r\n") +
        kDrawer},
       {{403, 0, kForbidden}},
       true},
      {"wrong token: 403 with the block, body never read, closed",
       {head("POST /drawer HTTP/1.1", "Origin: " + std::string(kOrigin) +
                                          "\r\nx-tevara-token: nope\r\nContent-Length: " +
                                          std::to_string(kDrawer.size()) + "\r\n") +
        kDrawer},
       {{403, 6, kForbidden}},
       true},
      {"forged preflight from unread bytes of a refused request",
       {head("POST /x HTTP/1.1", kForeign + "Content-Length: 300\r\n") +
        head("OPTIONS /print HTTP/1.1", "Origin: " + std::string(kOrigin) + "\r\n")},
       {{403, 0}},
       true},
      {"lower-case method is the method", {head("get /status HTTP/1.1", kAuth)}, {{200, 6}}, false},
      {"unknown method: 405 with the block",
       {head("FOO /status HTTP/1.1", kAuth)},
       {{405, 6, kNotAllowed}},
       false},
      {"unknown method from a foreign origin: 403",
       {head("FOO /status HTTP/1.1", kForeign)},
       {{403, 0, kForbidden}},
       true},
      {"header values are not percent-decoded",
       {head("GET /status HTTP/1.1", "Origin: https%3A//shop.example.com\r\nx-tevara-token: " +
                                         std::string(kToken) + "\r\n")},
       {{403, 0, kForbidden}},
       true},
      {"a fragment is part of the path",
       {head("GET /status#x HTTP/1.1", kAuth)},
       {{404, 6, kNotFound}},
       false},
      {"pipelined in one segment: answered in order",
       {head("GET /status HTTP/1.1", kAuth) + head("GET /nothing HTTP/1.1", kAuth) +
        head("POST /drawer HTTP/1.1", kAuth + "Content-Length: 0\r\n")},
       {{200, 6}, {404, 6, kNotFound}, {200, 6, R"({"ok":true})"}},
       false,
       1},
      {"Connection: close ends the pipeline",
       {head("GET /status HTTP/1.1", kAuth + "Connection: close\r\n") + kDrawer},
       {{200, 6}},
       true},
      {"request line over the line limit",
       {head("GET /" + std::string(9000, 'a') + " HTTP/1.1", kAuth)},
       {{414, 0, ""}},
       true},
      {"header line over the line limit",
       {head("GET /status HTTP/1.1", kAuth + "X-Long: " + std::string(9000, 'v') + "\r\n")},
       {{431, 0, ""}},
       true},
      {"too many header fields",
       {head("GET /status HTTP/1.1",
             [] {
               std::string many = kAuth;
               for (int i = 0; i < 101; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
               return many;
             }())},
       {{431, 0, ""}},
       true},
      {"a head over the total limit",
       {head("GET /status HTTP/1.1",
             [] {
               std::string big = kAuth;
               for (int i = 0; i < 8; ++i)
                 big += "X-" + std::to_string(i) + ": " + std::string(5000, 'v') + "\r\n";
               return big;
             }())},
       {{431, 0, ""}},
       true},
      {"malformed request line", {"GET\r\n\r\n" + kDrawer}, {{400, 0, ""}}, true},
      {"bad chunk size: 400, the rest unread",
       {head("POST /drawer HTTP/1.1", kAuth + "Transfer-Encoding: chunked\r\n") + "zz\r\n" +
        kDrawer},
       {{400, 0, ""}},
       true},
      {"Content-Length and chunked together",
       {head("POST /drawer HTTP/1.1",
             kAuth + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n") +
        "0\r\n\r\n" + kDrawer},
       {{400, 0, ""}},
       true},
      {"HTTP/2.0 request line", {head("GET /status HTTP/2.0", kAuth)}, {{400, 0, ""}}, true},
      {"Expect: 100-continue, then the body",
       {head("POST /drawer HTTP/1.1", kAuth + "Expect: 100-continue\r\nContent-Length: 3\r\n"),
        "abc"},
       {{100}, {200, 6, R"({"ok":true})"}},
       false,
       1},
  };
}

class HostileTraffic : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_shared<RecordingHost>();
    access_ = std::make_shared<AccessState>(kToken, kOrigin);
    options_.first_port = kFirstPort;
    options_.last_port = kLastPort;
  }
  void start() {
    server_ = start_bridge_server(access_, host_, options_);
    ASSERT_NE(server_, nullptr);
    port_ = server_->port();
  }
  std::optional<RawResponse> authorized_status(RawConnection& c) {
    if (!c.send_all(head("GET /status HTTP/1.1", kAuth))) return std::nullopt;
    return c.read_response();
  }

  std::shared_ptr<RecordingHost> host_;
  std::shared_ptr<AccessState> access_;
  BridgeOptions options_;
  std::unique_ptr<BridgeServer> server_;
  std::uint16_t port_ = 0;
};

TEST_F(HostileTraffic, Table) {
  start();
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const std::size_t prints_before = host_->prints().size();
    RawConnection conn(port_);
    ASSERT_TRUE(conn.connected());
    for (std::size_t i = 0; i < c.segments.size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      conn.send_all(c.segments[i]);
    }
    for (const Expected& e : c.answers) {
      const auto r = conn.read_response();
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, e.status);
      if (e.cross_origin_headers >= 0) {
        EXPECT_EQ(r->cross_origin_header_count(), e.cross_origin_headers);
      }
      if (e.body != "\x01") {
        EXPECT_EQ(r->body, e.body);
      }
    }
    if (c.closed_after) {
      EXPECT_TRUE(conn.wait_closed());
    } else {
      // Still open, and nothing more was answered.
      EXPECT_FALSE(conn.readable_now(200));
      const auto next = authorized_status(conn);
      ASSERT_TRUE(next);
      EXPECT_EQ(next->status, 200);
    }
    EXPECT_EQ(host_->prints().size() - prints_before, c.prints);
  }
}

// The bridge's own headers go out in their fixed order, before the framing's.
TEST_F(HostileTraffic, ResponseHeadersInTheirOrder) {
  start();
  RawConnection c(port_);
  const auto r = authorized_status(c);
  ASSERT_TRUE(r);
  std::vector<std::string> names;
  for (const auto& [name, value] : r->headers) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "Content-Type", "Access-Control-Allow-Origin", "Access-Control-Allow-Methods",
                "Access-Control-Allow-Headers", "Access-Control-Allow-Private-Network",
                "Access-Control-Max-Age", "Vary", "Content-Length"}));
}

// The body reaches the endpoint exactly as sent, whatever its content type.
TEST_F(HostileTraffic, BodyAsReceivedWhateverTheContentType) {
  start();
  // Two pixels: the first black, the second white; bytes that a multipart
  // or form parser would have changed ("--", CRLF, "%", "+").
  const std::string body = std::string("\x00\x00\x00\xff", 4) + "--+%";
  for (const char* type :
       {"multipart/form-data; boundary=--", "application/x-www-form-urlencoded", "text/plain"}) {
    RawConnection c(port_);
    c.send_all(head("POST /print?width=2&height=1&threshold=40 HTTP/1.1",
                    kAuth + "Content-Type: " + type + "\r\nContent-Length: 8\r\n") +
               body);
    const auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << type;
  }
  const auto prints = host_->prints();
  ASSERT_EQ(prints.size(), 3u);
  // "--+%" has luma 43 with alpha 37: white at threshold 40; the raster byte
  // holds only the first pixel.
  for (const auto& p : prints) EXPECT_EQ(p.bytes[13], 0x80);
}

// The load cases below open hundreds of connections or stream hundreds of
// MiB; under Wine each open socket costs the emulated completion port time,
// so they run on Linux only (the framing cases above run in both builds).
#ifndef _WIN32

// 64 connections dribbling their heads and 256 idle ones do not hold an
// authorized request; the slow heads are closed at their deadline.
TEST_F(HostileTraffic, SlowAndIdleConnectionsHoldNothing) {
  options_.head_deadline = std::chrono::milliseconds(1500);
  start();
  std::vector<std::unique_ptr<RawConnection>> slow, idle;
  for (int i = 0; i < 64; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port_));
    slow.back()->send_all("GET /status HTTP/1.1\r\nX: ");
  }
  for (int i = 0; i < 256; ++i) idle.push_back(std::make_unique<RawConnection>(port_));
  for (int round = 0; round < 3; ++round) {
    for (auto& s : slow) s->send_all("a");
    RawConnection c(port_);
    const auto r = authorized_status(c);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  for (auto& s : slow) {
    const auto r = s->read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 408);
  }
}

// Past the connection cap the oldest idle connection is closed, never the new one.
TEST_F(HostileTraffic, ConnectionCapClosesTheOldestIdle) {
  options_.max_connections = 8;
  start();
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port_));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  RawConnection newest(port_);
  const auto r = authorized_status(newest);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(idle[0]->wait_closed());
  for (std::size_t i = 1; i < idle.size(); ++i) EXPECT_FALSE(idle[i]->readable_now());
}

// With a budget of one full body, concurrent uploads wait their turn unread
// (TCP pushes back) and every one gets its answer.
TEST_F(HostileTraffic, BodyBudgetMakesUploadsWaitNotFail) {
  options_.body_budget = kMaxBodyBytes + 1;
  start();
  constexpr int kUploads = 4;
  const std::string body(4u << 20, '\x7f');
  std::vector<std::thread> uploads;
  std::atomic<int> answered{0};
  for (int i = 0; i < kUploads; ++i) {
    uploads.emplace_back([&] {
      RawConnection c(port_);
      c.send_all(head("POST /print?width=1024&height=1024 HTTP/1.1",
                      kAuth + "Content-Length: " + std::to_string(body.size()) + "\r\n") +
                 body);
      const auto r = c.read_response();
      if (r && r->status == 200) ++answered;
    });
  }
  for (auto& t : uploads) t.join();
  EXPECT_EQ(answered, kUploads);
  EXPECT_EQ(host_->prints().size(), static_cast<std::size_t>(kUploads));
}

// After a 413 the bridge reads no more than it drains while closing: a
// client streaming on gets a closed connection, and the bridge serves on.
TEST_F(HostileTraffic, StreamingAfterA413) {
  options_.linger = std::chrono::milliseconds(200);
  start();
  RawConnection c(port_);
  c.send_all(head("POST /drawer HTTP/1.1", kAuth + "Content-Length: 9000000\r\n"));
  const auto r = c.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 413);
  // The bridge drains for its linger time, then closes: sending fails.
  const std::string chunk(1 << 16, 'G');
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool sending = true;
  while (sending && std::chrono::steady_clock::now() < give_up) sending = c.send_all(chunk);
  EXPECT_FALSE(sending);
  RawConnection other(port_);
  const auto ok = authorized_status(other);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_TRUE(host_->prints().empty());
}

#endif  // _WIN32

}  // namespace
}  // namespace tevara::bridge
