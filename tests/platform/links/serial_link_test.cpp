// The serial link against the virtual scale's line (a pseudo-terminal, in
// its raw mode: bytes only), on Linux and, under Wine, through the COM port
// that HKLM\Software\Wine\Ports maps onto it. The harness names the port
// in TEVARA_SERIAL_PORT, one that does not exist in
// TEVARA_MISSING_SERIAL_PORT, and, where the system lists the port, the same
// name in TEVARA_LISTED_SERIAL_PORT; TEVARA_SERIAL_OPENS_TWICE where a port
// can be opened twice (Wine).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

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

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

SerialAddress settings(std::uint32_t baud, std::uint8_t data_bits, Parity parity,
                       std::uint8_t stop_bits) {
  SerialAddress address;
  address.baud = baud;
  address.data_bits = data_bits;
  address.parity = parity;
  address.stop_bits = stop_bits;
  return address;
}

class SerialLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(port.empty()) << "TEVARA_SERIAL_PORT is not set";
    ASSERT_EQ(line.ask("plug"), "ok");
    ASSERT_EQ(line.ask("clear"), "ok");
  }

  Result<std::unique_ptr<DeviceLink>> open(SerialAddress address) {
    address.port = port;
    return open_device_link(address, in(1000ms));
  }

  test::LinkPeer line;
  std::string port = env("TEVARA_SERIAL_PORT");
};

TEST_F(SerialLinkTest, AppliesTheLineSettings) {
  struct Case {
    std::uint32_t baud;
    std::uint8_t stop_bits;
    const char* far_end;
  };
  for (const Case c : {Case{9600, 1, "line 9600 1"}, Case{19200, 2, "line 19200 2"}}) {
    auto link = open(settings(c.baud, 8, Parity::none, c.stop_bits));
    ASSERT_TRUE(link) << said(link.error());
    EXPECT_EQ(line.ask("line"), c.far_end);
  }
}

TEST_F(SerialLinkTest, ALineThatCannotKeepTheSettingsIsUnavailable) {
  // A pseudo-terminal carries 8 data bits and no parity whatever it is told.
  auto link = open(settings(9600, 7, Parity::even, 1));
  ASSERT_FALSE(link);
  EXPECT_EQ(reason(link.error()), "line settings not applied (asked 9600 7E1, port has 9600 8N1)");
}

TEST_F(SerialLinkTest, WritesAndReadsAndDropsWhatWasWaitingBeforeTheOpen) {
  ASSERT_EQ(line.ask("send 7374616c65"), "ok");  // "stale", before the port is opened
  auto link = open({});
  ASSERT_TRUE(link) << said(link.error());
  ASSERT_TRUE((*link)->write(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("W\r\n"), 3),
      in(1000ms)));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(line.ask("heard"), "heard 570d0a");
  ASSERT_EQ(line.ask("send 6f6b"), "ok");
  EXPECT_EQ(read_text(**link, 5, 500ms), "ok");
}

TEST_F(SerialLinkTest, PurgeDropsWhatArrived) {
  auto link = open({});
  ASSERT_TRUE(link) << said(link.error());
  ASSERT_EQ(line.ask("send 6f6c64"), "ok");  // "old"
  std::this_thread::sleep_for(100ms);
  (*link)->purge();
  ASSERT_EQ(line.ask("send 6e6577"), "ok");  // "new"
  EXPECT_EQ(read_text(**link, 3, 500ms), "new");
}

TEST_F(SerialLinkTest, AReadEndsEmptyAtItsDeadline) {
  auto link = open({});
  ASSERT_TRUE(link) << said(link.error());
  std::uint8_t buffer[16];
  const auto start = LinkClock::now();
  auto n = (*link)->read(buffer, in(300ms));
  ASSERT_TRUE(n) << said(n.error());
  EXPECT_EQ(*n, 0u);
  EXPECT_GE(since(start), 290ms);
  EXPECT_LT(since(start), 3000ms);
}

TEST_F(SerialLinkTest, APortOpenElsewhereIsBusy) {
  if (!env("TEVARA_SERIAL_OPENS_TWICE").empty())
    GTEST_SKIP() << "Wine opens a COM port twice; Windows refuses the second open";
  auto first = open({});
  ASSERT_TRUE(first) << said(first.error());
  auto second = open({});
  ASSERT_FALSE(second);
  EXPECT_EQ(reason(second.error()), "port busy");
  (*first)->close();
  first->reset();
  EXPECT_TRUE(open({})) << "the port is free once closed";
}

TEST_F(SerialLinkTest, AMissingPortSaysSo) {
  SerialAddress missing;
  missing.port = env("TEVARA_MISSING_SERIAL_PORT");
  auto link = open_device_link(missing, in(1s));
  ASSERT_FALSE(link);
  EXPECT_EQ(reason(link.error()), "no such port");
}

TEST_F(SerialLinkTest, AnUnpluggedPortIsUnavailableAndOpensAgainWhenBack) {
  auto link = open({});
  ASSERT_TRUE(link) << said(link.error());
  std::thread unplug([&] {
    std::this_thread::sleep_for(200ms);
    test::LinkPeer control;
    control.ask("unplug");
  });
  std::uint8_t buffer[16];
  const auto start = LinkClock::now();
  auto n = (*link)->read(buffer, in(5000ms));
  unplug.join();
  ASSERT_FALSE(n);
  EXPECT_EQ(reason(n.error()), "unplugged");
  EXPECT_LT(since(start), 3000ms);
  link->reset();
  auto gone = open({});
  ASSERT_FALSE(gone);
  EXPECT_EQ(reason(gone.error()), "no such port");
  ASSERT_EQ(line.ask("plug"), "ok");
  auto back = open({});
  ASSERT_TRUE(back) << said(back.error());
  ASSERT_EQ(line.ask("send 6f6b"), "ok");
  EXPECT_EQ(read_text(**back, 2, 1000ms), "ok");
}

TEST_F(SerialLinkTest, CloseFromAnotherThreadEndsAReadUnderWay) {
  auto link = open({});
  ASSERT_TRUE(link) << said(link.error());
  test::expect_close_ends_a_read(**link);
}

TEST(SerialPortsTest, TheMappedPortIsListed) {
  const std::string listed = env("TEVARA_LISTED_SERIAL_PORT");
  if (listed.empty()) GTEST_SKIP() << "this system lists no pseudo-terminal";
  const auto ports = list_serial_ports();
  EXPECT_TRUE(std::any_of(ports.begin(), ports.end(), [&](const SerialPortInfo& info) {
    return info.port == listed;
  })) << listed;
}

}  // namespace
}  // namespace tevara::platform
