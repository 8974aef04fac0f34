// The TCP link against real peers on the loopback interface (tcp_peer.py),
// on Linux and, through Winsock, under Wine.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "link_checks.h"
#include "peer.h"
#include "platform/device_link.h"

namespace tevara::platform {
namespace {

using namespace std::chrono_literals;
using test::bytes_of;
using test::in;
using test::read_text;
using test::reason;
using test::said;
using test::since;

Result<std::unique_ptr<DeviceLink>> connect(std::uint16_t port,
                                            std::chrono::milliseconds time = 2000ms) {
  return open_device_link(TcpAddress{"127.0.0.1", port}, in(time));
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
    EXPECT_EQ(reason(link.error()), c.reason) << said(link.error());
    EXPECT_LT(since(start), 3000ms) << c.address.host;
  }
}

TEST_F(TcpLinkTest, AHostThatDoesNotAnswerTimesOutAtTheDeadline) {
  const std::uint16_t port = peer.port("unanswered");
  const auto start = LinkClock::now();
  auto link = connect(port, 400ms);
  ASSERT_FALSE(link);
  EXPECT_TRUE(link.code() == Code::device_timeout) << said(link.error());
  EXPECT_GE(since(start), 390ms);
  EXPECT_LT(since(start), 2500ms);
}

TEST_F(TcpLinkTest, WritesAndReadsWhatThePeerSends) {
  auto link = connect(peer.port("echo"));
  ASSERT_TRUE(link) << said(link.error());
  ASSERT_TRUE((*link)->write(bytes_of("\x10\x04\x01hello"), in(1000ms)));
  EXPECT_EQ(read_text(**link, 8, 1000ms), "\x10\x04\x01hello");
}

TEST_F(TcpLinkTest, PurgeDropsWhatArrivedBefore) {
  auto link = connect(peer.port("echo 7374616c65"));  // "stale" waits before any request
  ASSERT_TRUE(link) << said(link.error());
  std::this_thread::sleep_for(200ms);
  (*link)->purge();
  ASSERT_TRUE((*link)->write(bytes_of("fresh"), in(1000ms)));
  EXPECT_EQ(read_text(**link, 5, 1000ms), "fresh");
}

TEST_F(TcpLinkTest, AReadOfAPeerThatSendsNothingEndsEmptyAtTheDeadline) {
  auto link = connect(peer.port("silent"));
  ASSERT_TRUE(link) << said(link.error());
  std::uint8_t buffer[16];
  const auto start = LinkClock::now();
  auto n = (*link)->read(buffer, in(300ms));
  ASSERT_TRUE(n) << said(n.error());
  EXPECT_EQ(*n, 0u);
  EXPECT_GE(since(start), 290ms);
  EXPECT_LT(since(start), 3000ms);
  // The link still works afterwards.
  EXPECT_TRUE((*link)->write(bytes_of("more"), in(1000ms)));
}

TEST_F(TcpLinkTest, APeerThatClosesIsUnavailableAfterItsBytes) {
  auto link = connect(peer.port("send-close 6f6b"));
  ASSERT_TRUE(link) << said(link.error());
  EXPECT_EQ(read_text(**link, 2, 1000ms), "ok");
  std::uint8_t buffer[16];
  auto n = (*link)->read(buffer, in(1000ms));
  ASSERT_FALSE(n);
  EXPECT_EQ(reason(n.error()), "connection closed");
}

TEST_F(TcpLinkTest, APeerThatClosesMidWriteFailsTheWrite) {
  auto link = connect(peer.port("close-after 1000"));
  ASSERT_TRUE(link) << said(link.error());
  const std::vector<std::uint8_t> job(32 << 20, 0x55);
  const auto start = LinkClock::now();
  Status written = (*link)->write(job, in(5000ms));
  ASSERT_FALSE(written);
  const std::string why = reason(written.error());
  EXPECT_TRUE(why == "connection reset" || why == "connection closed") << said(written.error());
  EXPECT_LT(since(start), 4000ms);
}

TEST_F(TcpLinkTest, AWriteToAPeerThatStopsReadingTimesOut) {
  auto link = connect(peer.port("unread"));
  ASSERT_TRUE(link) << said(link.error());
  const std::vector<std::uint8_t> job(64 << 20, 0x55);
  const auto start = LinkClock::now();
  Status written = (*link)->write(job, in(500ms));
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.code() == Code::device_timeout) << said(written.error());
  EXPECT_LT(since(start), 2500ms);
}

TEST_F(TcpLinkTest, CloseFromAnotherThreadEndsAReadUnderWay) {
  auto link = connect(peer.port("silent"));
  ASSERT_TRUE(link) << said(link.error());
  test::expect_close_ends_a_read(**link);
}

TEST(DeviceLinkTest, ASpoolerQueueIsNotAByteLink) {
  auto link = open_device_link(SpoolerAddress{"Receipt"}, LinkClock::now() + 1s);
  ASSERT_FALSE(link);
  EXPECT_EQ(reason(link.error()), "a spooler queue is not a byte link");
}

}  // namespace
}  // namespace tevara::platform
