// The connection cap closes the connection that has shown least: one refused
// and lingering, then one silent past its grace, then one kept alive after
// an authorised answer, then the oldest still in its grace; never the
// connection just accepted, nor an authorised request under way.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "bridge/bridge.h"
#include "raw_http.h"
#include "recording_services.h"

namespace tevara::bridge {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;
using testing::RecordingServices;

constexpr char kToken[] = "0123456789abcdef0123456789abcdef";
constexpr char kOrigin[] = "https://shop.example.com";

std::string head(std::uint16_t port, std::string_view request_line, std::string_view fields) {
  return std::string(request_line) + "\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
         std::string(fields) + "\r\n";
}

// A connection the bridge has answered and shut for sending: closed for good
// once bytes sent to it are no longer taken (the reset makes a later send fail).
bool fully_closed(RawConnection& c) {
  for (int i = 0; i < 40; ++i) {
    if (!c.send_all("x")) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(ConnectionCap, ClosesTheLeastShownFirst) {
  auto host = std::make_shared<RecordingServices>();
  auto access = std::make_shared<AccessState>(kToken, kOrigin);
  BridgeOptions options;
  options.first_port = 31891;
  options.last_port = 31990;
  options.max_connections = 4;
  options.connection_grace = 800ms;
  options.linger = 20000ms;
  auto started = start_bridge_server(access, RecordingServices::services(host), options);
  ASSERT_TRUE(started.ok());
  const std::unique_ptr<BridgeServer> server = std::move(*started);
  const std::uint16_t port = server->port();
  const std::string auth =
      std::string("Origin: ") + kOrigin + "\r\nx-tevara-token: " + kToken + "\r\n";

  // Refused (no token), lingering; a head begun and not finished; served and
  // kept alive; an authorised upload with half its body.
  RawConnection refused(port), silent(port), served(port), busy(port);
  ASSERT_TRUE(silent.send_all("GET /sta"));
  ASSERT_TRUE(refused.send_all(
      head(port, "POST /update/install HTTP/1.1", std::string("Origin: ") + kOrigin + "\r\n")));
  const auto no = refused.read_response();
  ASSERT_TRUE(no);
  EXPECT_EQ(no->status, 403);
  ASSERT_TRUE(served.send_all(head(port, "GET /status HTTP/1.1", auth)));
  const auto ok = served.read_response();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  const std::string pixels("\x00\x00\x00\xff\x00\x00\x00\xff", 8);
  ASSERT_TRUE(busy.send_all(
      head(port, "POST /print?width=2&height=1 HTTP/1.1", auth + "Content-Length: 8\r\n") +
      pixels.substr(0, 4)));
  // All but the refused one past their grace.
  std::this_thread::sleep_for(options.connection_grace + 200ms);

  // Each connection past the cap closes one other, in this order.
  RawConnection first(port);
  EXPECT_TRUE(fully_closed(refused));
  EXPECT_FALSE(silent.readable_now(200));

  RawConnection second(port);
  EXPECT_TRUE(silent.readable_now(2000));
  EXPECT_TRUE(silent.wait_closed());
  EXPECT_FALSE(served.readable_now(200));

  RawConnection third(port);
  EXPECT_TRUE(served.readable_now(2000));
  EXPECT_TRUE(served.wait_closed());

  // Only the three in their grace, the upload and the newest are left: the
  // oldest in its grace goes.
  RawConnection fourth(port);
  EXPECT_TRUE(first.readable_now(2000));
  EXPECT_TRUE(first.wait_closed());
  for (RawConnection* open : {&second, &third, &fourth, &busy}) {
    EXPECT_FALSE(open->readable_now(100));
  }

  // The upload was never in question.
  ASSERT_TRUE(busy.send_all(pixels.substr(4)));
  const auto printed = busy.read_response();
  ASSERT_TRUE(printed);
  EXPECT_EQ(printed->status, 200);
  EXPECT_EQ(host->prints().size(), 1u);
}

}  // namespace
}  // namespace tevara::bridge
