// Traffic a foreign page or a broken client can send the bridge, byte for
// byte over real loopback sockets: every request is framed exactly, nothing
// unread is ever parsed as a request, and no connection can hold the others.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "bridge/bridge.h"
#include "raw_http.h"
#include "recording_services.h"

namespace tevara::bridge {
namespace {

using testing::head;
using testing::kAuth;
using testing::kOrigin;
using testing::kToken;
using testing::RawConnection;
using testing::RawResponse;
using testing::RecordingServices;

constexpr std::uint16_t kFirstPort = 28891;
constexpr std::uint16_t kLastPort = 28990;

const std::string kForeign = "Origin: https://evil.example\r\n";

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

std::string hex_size(std::size_t n) {
  char text[32];
  std::snprintf(text, sizeof(text), "%zx", n);
  return text;
}

std::vector<Case> cases(std::uint16_t port) {
  const std::string over = "Content-Length: 9000000\r\n";
  // A request that, parsed from unread bytes, would open the drawer.
  const std::string kDrawer = head(port, "POST /drawer HTTP/1.1", kAuth + "Content-Length: 0\r\n");
  const std::string own = "127.0.0.1:" + std::to_string(port);
  const auto with_host = [&](std::string_view request_line, std::string_view host,
                             std::string_view fields) {
    std::string out(request_line);
    out += "\r\n";
    if (!host.empty()) out += "Host: " + std::string(host) + "\r\n";
    return out + std::string(fields) + "\r\n";
  };
  return {
      {"413 closes: the unread body is not a request",
       {head(port, "POST /print?width=1&height=1 HTTP/1.1", kAuth + over) + kDrawer},
       {{413, 0, ""}},
       true},
      {"413 comes first, even for a foreign origin",
       {head(port, "POST /drawer HTTP/1.1", kForeign + over)},
       {{413, 0, ""}},
       true},
      {"413 for a length too large for 64 bits",
       {head(port, "POST /drawer HTTP/1.1", kAuth + "Content-Length: 99999999999999999999999\r\n")},
       {{413, 0, ""}},
       true},
      {"GET body arriving later is read, not parsed",
       {head(port, "GET /status HTTP/1.1",
             kAuth + "Content-Length: " + std::to_string(kDrawer.size()) + "\r\n"),
        kDrawer},
       {{200, 6}},
       false},
      {"OPTIONS announcing a body: answered, closed, the body never read",
       {head(port, "OPTIONS /print HTTP/1.1",
             "Origin: " + std::string(kOrigin) +
                 "\r\nContent-Length: " + std::to_string(kDrawer.size()) + "\r\n"),
        kDrawer},
       {{204, 6, ""}},
       true},
      {"OPTIONS announcing a chunked body: answered, closed",
       {head(port, "OPTIONS /print HTTP/1.1",
             "Origin: " + std::string(kOrigin) + "\r\nTransfer-Encoding: chunked\r\n") +
        hex_size(kDrawer.size()) + "\r\n" + kDrawer + "\r\n0\r\n\r\n"},
       {{204, 6, ""}},
       true},
      {"OPTIONS without a body keeps the connection",
       {head(port, "OPTIONS /print HTTP/1.1", "Origin: " + std::string(kOrigin) + "\r\n")},
       {{204, 6, ""}},
       false},
      {"no Host: 403 from the head, body never read, closed",
       {with_host("POST /drawer HTTP/1.1", "",
                  kAuth + "Content-Length: " + std::to_string(kDrawer.size()) + "\r\n") +
        kDrawer},
       {{403, 0, kForbidden}},
       true},
      {"HTTP/1.0 without Host: 403",
       {with_host("GET /status HTTP/1.0", "", kAuth)},
       {{403, 0, kForbidden}},
       true},
      {"a foreign Host (DNS rebinding): 403, body never read, closed",
       {with_host("POST /drawer HTTP/1.1", "evil.example:" + std::to_string(port),
                  kAuth + "Content-Length: " + std::to_string(kDrawer.size()) + "\r\n") +
        kDrawer},
       {{403, 0, kForbidden}},
       true},
      {"Host without the port: 403",
       {with_host("GET /status HTTP/1.1", "127.0.0.1", kAuth)},
       {{403, 0, kForbidden}},
       true},
      {"Host with another port: 403",
       {with_host("GET /status HTTP/1.1", "127.0.0.1:" + std::to_string(port + 1), kAuth)},
       {{403, 0, kForbidden}},
       true},
      {"Host of another loopback address: 403",
       {with_host("GET /status HTTP/1.1", "127.0.0.2:" + std::to_string(port), kAuth)},
       {{403, 0, kForbidden}},
       true},
      {"preflight with a foreign Host: 403",
       {with_host("OPTIONS /print HTTP/1.1", "evil.example",
                  "Origin: " + std::string(kOrigin) + "\r\n")},
       {{403, 0, kForbidden}},
       true},
      {"two Host fields, the last foreign: 403",
       {with_host("GET /status HTTP/1.1", own, kAuth + "Host: evil.example\r\n")},
       {{403, 0, kForbidden}},
       true},
      {"Host localhost with the port is served",
       {with_host("GET /status HTTP/1.1", "localhost:" + std::to_string(port), kAuth)},
       {{200, 6}},
       false},
      {"foreign origin: 403 from the head, body never read, closed",
       {head(port, "POST /drawer HTTP/1.1",
             kForeign + "Content-Length: " + std::to_string(kDrawer.size()) + "\r\n") +
        kDrawer},
       {{403, 0, kForbidden}},
       true},
      {"wrong token: 403 with the block, body never read, closed",
       {head(port, "POST /drawer HTTP/1.1",
             "Origin: " + std::string(kOrigin) + "\r\nx-tevara-token: nope\r\nContent-Length: " +
                 std::to_string(kDrawer.size()) + "\r\n") +
        kDrawer},
       {{403, 6, kForbidden}},
       true},
      {"forged preflight from unread bytes of a refused request",
       {head(port, "POST /x HTTP/1.1", kForeign + "Content-Length: 300\r\n") +
        head(port, "OPTIONS /print HTTP/1.1", "Origin: " + std::string(kOrigin) + "\r\n")},
       {{403, 0}},
       true},
      {"lower-case method is the method",
       {head(port, "get /status HTTP/1.1", kAuth)},
       {{200, 6}},
       false},
      {"unknown method: 405 with the block",
       {head(port, "FOO /status HTTP/1.1", kAuth)},
       {{405, 6, kNotAllowed}},
       false},
      {"unknown method from a foreign origin: 403",
       {head(port, "FOO /status HTTP/1.1", kForeign)},
       {{403, 0, kForbidden}},
       true},
      {"header values are not percent-decoded",
       {head(port, "GET /status HTTP/1.1",
             "Origin: https%3A//shop.example.com\r\nx-tevara-token: " + std::string(kToken) +
                 "\r\n")},
       {{403, 0, kForbidden}},
       true},
      {"a fragment is part of the path",
       {head(port, "GET /status#x HTTP/1.1", kAuth)},
       {{404, 6, kNotFound}},
       false},
      {"pipelined in one segment: answered in order",
       {head(port, "GET /status HTTP/1.1", kAuth) + head(port, "GET /nothing HTTP/1.1", kAuth) +
        head(port, "POST /drawer HTTP/1.1", kAuth + "Content-Length: 0\r\n")},
       {{200, 6}, {404, 6, kNotFound}, {200, 6, R"({"ok":true})"}},
       false,
       1},
      {"Connection: close ends the pipeline",
       {head(port, "GET /status HTTP/1.1", kAuth + "Connection: close\r\n") + kDrawer},
       {{200, 6}},
       true},
      {"request line over the line limit",
       {head(port, "GET /" + std::string(9000, 'a') + " HTTP/1.1", kAuth)},
       {{414, 0, ""}},
       true},
      {"header line over the line limit",
       {head(port, "GET /status HTTP/1.1", kAuth + "X-Long: " + std::string(9000, 'v') + "\r\n")},
       {{431, 0, ""}},
       true},
      {"too many header fields",
       {head(port, "GET /status HTTP/1.1",
             [] {
               std::string many = kAuth;
               for (int i = 0; i < 101; ++i) many += "X-" + std::to_string(i) + ": 1\r\n";
               return many;
             }())},
       {{431, 0, ""}},
       true},
      {"a head over the total limit",
       {head(port, "GET /status HTTP/1.1",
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
       {head(port, "POST /drawer HTTP/1.1", kAuth + "Transfer-Encoding: chunked\r\n") + "zz\r\n" +
        kDrawer},
       {{400, 0, ""}},
       true},
      {"Content-Length and chunked together",
       {head(port, "POST /drawer HTTP/1.1",
             kAuth + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n") +
        "0\r\n\r\n" + kDrawer},
       {{400, 0, ""}},
       true},
      {"HTTP/2.0 request line", {head(port, "GET /status HTTP/2.0", kAuth)}, {{400, 0, ""}}, true},
      {"Expect: 100-continue, then the body",
       {head(port, "POST /drawer HTTP/1.1",
             kAuth + "Expect: 100-continue\r\nContent-Length: 3\r\n"),
        "abc"},
       {{100}, {200, 6, R"({"ok":true})"}},
       false,
       1},
  };
}

class HostileTraffic : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = std::make_shared<RecordingServices>();
    access_ = std::make_shared<AccessState>(kToken, kOrigin);
    options_.first_port = kFirstPort;
    options_.last_port = kLastPort;
  }
  void start() {
    auto started = start_bridge_server(access_, RecordingServices::services(host_), options_);
    ASSERT_TRUE(started.ok());
    server_ = std::move(*started);
    port_ = server_->port();
  }
  std::optional<RawResponse> authorized_status(RawConnection& c) {
    if (!c.send_all(head(port_, "GET /status HTTP/1.1", kAuth))) return std::nullopt;
    return c.read_response();
  }

  std::shared_ptr<RecordingServices> host_;
  std::shared_ptr<AccessState> access_;
  BridgeOptions options_;
  std::unique_ptr<BridgeServer> server_;
  std::uint16_t port_ = 0;
};

TEST_F(HostileTraffic, Table) {
  start();
  for (const Case& c : cases(port_)) {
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
    c.send_all(head(port_, "POST /print?width=2&height=1&threshold=40 HTTP/1.1",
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

}  // namespace
}  // namespace tevara::bridge
