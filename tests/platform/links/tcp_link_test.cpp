// The TCP link against real peers on the loopback interface (tcp_peer.py),
// on Linux and, through Winsock, under Wine.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "peer.h"
#include "platform/device_link.h"

namespace tevara::platform {
namespace {

using namespace std::chrono_literals;
using test::since;

LinkDeadline in(std::chrono::milliseconds time) {
  return LinkClock::now() + time;
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Result<std::unique_ptr<DeviceLink>> connect(std::uint16_t port,
                                            std::chrono::milliseconds time = 2000ms) {
  return open_device_link(TcpAddress{"127.0.0.1", port}, in(time));
}

// Everything the link reads until `count` bytes or the deadline.
std::string read_text(DeviceLink& link, std::size_t count, std::chrono::milliseconds time) {
  std::string got;
  const LinkDeadline deadline = in(time);
  std::uint8_t buffer[256];
  while (got.size() < count && LinkClock::now() < deadline) {
    auto n = link.read(buffer, deadline);
    if (!n || *n == 0) break;
    got.append(reinterpret_cast<const char*>(buffer), *n);
  }
  return got;
}

class TcpLinkTest : public ::testing::Test {
 protected:
  test::LinkPeer peer;
};

TEST_F(TcpLinkTest, FailuresToConnectSayWhy) {
  struct Case {
    TcpAddress address;
    const char* reason;
  };
  const Case cases[] = {
      {{"127.0.0.1", peer.port("refused")}, "connection refused"},
      {{"no-such-printer.invalid", 9100}, "host not found"},
  };
  for (const Case& c : cases) {
    const auto start = LinkClock::now();
    auto link = open_device_link(c.address, in(5000ms));
    ASSERT_FALSE(link) << c.address.host;
    EXPECT_EQ(link_reason(link.error()), c.reason) << link.error();
    EXPECT_LT(since(start), 3000ms) << c.address.host;
  }
}

TEST_F(TcpLinkTest, AHostThatDoesNotAnswerTimesOutAtTheDeadline) {
  const std::uint16_t port = peer.port("unanswered");
  const auto start = LinkClock::now();
  auto link = connect(port, 400ms);
  ASSERT_FALSE(link);
  EXPECT_TRUE(is_link_timeout(link.error())) << link.error();
  EXPECT_GE(since(start), 390ms);
  EXPECT_LT(since(start), 2500ms);
}

TEST_F(TcpLinkTest, WritesAndReadsWhatThePeerSends) {
  auto link = connect(peer.port("echo"));
  ASSERT_TRUE(link) << link.error();
  ASSERT_TRUE((*link)->write(bytes_of("\x10\x04\x01hello"), in(1000ms)));
  EXPECT_EQ(read_text(**link, 8, 1000ms), "\x10\x04\x01hello");
}

TEST_F(TcpLinkTest, PurgeDropsWhatArrivedBefore) {
  auto link = connect(peer.port("echo 7374616c65"));  // "stale" waits before any request
  ASSERT_TRUE(link) << link.error();
  std::this_thread::sleep_for(200ms);
  (*link)->purge();
  ASSERT_TRUE((*link)->write(bytes_of("fresh"), in(1000ms)));
  EXPECT_EQ(read_text(**link, 5, 1000ms), "fresh");
}

TEST_F(TcpLinkTest, AReadOfAPeerThatSendsNothingEndsEmptyAtTheDeadline) {
  auto link = connect(peer.port("silent"));
  ASSERT_TRUE(link) << link.error();
  std::uint8_t buffer[16];
  const auto start = LinkClock::now();
  auto n = (*link)->read(buffer, in(300ms));
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 0u);
  EXPECT_GE(since(start), 290ms);
  EXPECT_LT(since(start), 3000ms);
  // The link still works afterwards.
  EXPECT_TRUE((*link)->write(bytes_of("more"), in(1000ms)));
}

TEST_F(TcpLinkTest, APeerThatClosesIsUnavailableAfterItsBytes) {
  auto link = connect(peer.port("send-close 6f6b"));
  ASSERT_TRUE(link) << link.error();
  EXPECT_EQ(read_text(**link, 2, 1000ms), "ok");
  std::uint8_t buffer[16];
  auto n = (*link)->read(buffer, in(1000ms));
  ASSERT_FALSE(n);
  EXPECT_EQ(link_reason(n.error()), "connection closed");
}

TEST_F(TcpLinkTest, APeerThatClosesMidWriteFailsTheWrite) {
  auto link = connect(peer.port("close-after 1000"));
  ASSERT_TRUE(link) << link.error();
  const std::vector<std::uint8_t> job(32 << 20, 0x55);
  const auto start = LinkClock::now();
  Status written = (*link)->write(job, in(5000ms));
  ASSERT_FALSE(written);
  const std::string_view reason = link_reason(written.error());
  EXPECT_TRUE(reason == "connection reset" || reason == "connection closed") << written.error();
  EXPECT_LT(since(start), 4000ms);
}

TEST_F(TcpLinkTest, AWriteToAPeerThatStopsReadingTimesOut) {
  auto link = connect(peer.port("unread"));
  ASSERT_TRUE(link) << link.error();
  const std::vector<std::uint8_t> job(64 << 20, 0x55);
  const auto start = LinkClock::now();
  Status written = (*link)->write(job, in(500ms));
  ASSERT_FALSE(written);
  EXPECT_TRUE(is_link_timeout(written.error())) << written.error();
  EXPECT_LT(since(start), 2500ms);
}

TEST_F(TcpLinkTest, CloseFromAnotherThreadEndsAReadUnderWay) {
  auto link = connect(peer.port("silent"));
  ASSERT_TRUE(link) << link.error();
  DeviceLink& reading = **link;
  std::thread closer([&] {
    std::this_thread::sleep_for(200ms);
    reading.close();
  });
  std::uint8_t buffer[16];
  const auto start = LinkClock::now();
  auto n = reading.read(buffer, in(10000ms));
  closer.join();
  ASSERT_FALSE(n);
  EXPECT_EQ(link_reason(n.error()), "closed");
  EXPECT_LT(since(start), 3000ms);
  Status after = reading.write(bytes_of("x"), in(1000ms));
  ASSERT_FALSE(after);
  EXPECT_EQ(link_reason(after.error()), "closed");
}

TEST(DeviceLinkTest, ASpoolerQueueIsNotAByteLink) {
  auto link = open_device_link(SpoolerAddress{"Receipt"}, LinkClock::now() + 1s);
  ASSERT_FALSE(link);
  EXPECT_EQ(link_reason(link.error()), "a spooler queue is not a byte link");
}

}  // namespace
}  // namespace tevara::platform
