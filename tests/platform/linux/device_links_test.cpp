// The Linux parts of the device links: the USB printer link on a
// pseudo-terminal standing in for the printer's device node, and the serial
// port list read from sysfs.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../links/link_checks.h"
#include "platform/device_link.h"
#include "platform/linux/serial_ports.h"

namespace tevara::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using test::bytes_of;
using test::in;
using test::reason;
using test::said;

// A raw pseudo-terminal: the test holds the printer's end (master).
struct FakePrinter {
  FakePrinter() {
    EXPECT_EQ(::openpty(&printer, &node, nullptr, nullptr, nullptr), 0);
    termios raw{};
    ::tcgetattr(node, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(node, TCSANOW, &raw);
    path = ::ttyname(node);
  }
  ~FakePrinter() {
    if (printer >= 0) ::close(printer);
    ::close(node);
  }
  // Up to `count` bytes, as long as more come within a second.
  std::string take(std::size_t count) {
    std::string got(count, '\0');
    std::size_t have = 0;
    while (have < count) {
      pollfd p{printer, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) break;
      const ssize_t n = ::read(printer, got.data() + have, count - have);
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
    }
    got.resize(have);
    return got;
  }
  void reply(std::string_view bytes) {
    ASSERT_EQ(::write(printer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void unplug() {
    ::close(printer);
    printer = -1;
  }
  int printer = -1;
  int node = -1;
  std::string path;
};

TEST(UsbPrinterLinkTest, WritesTheJobAndReadsThePrintersReplies) {
  FakePrinter printer;
  auto link = open_device_link(UsbPrinterAddress{printer.path}, in(1s));
  ASSERT_TRUE(link) << said(link.error());
  ASSERT_TRUE((*link)->write(bytes_of("\x1b@\x10\x04\x04"), in(1s)));
  EXPECT_EQ(printer.take(5), "\x1b@\x10\x04\x04");
  printer.reply("\x12");  // DLE EOT 4: paper present
  std::uint8_t reply[8];
  auto n = (*link)->read(reply, in(1s));
  ASSERT_TRUE(n) << said(n.error());
  ASSERT_EQ(*n, 1u);
  EXPECT_EQ(reply[0], 0x12);
}

TEST(UsbPrinterLinkTest, PurgeDropsOldRepliesAndAReadEndsAtItsDeadline) {
  FakePrinter printer;
  auto link = open_device_link(UsbPrinterAddress{printer.path}, in(1s));
  ASSERT_TRUE(link) << said(link.error());
  printer.reply("old");
  std::this_thread::sleep_for(50ms);
  (*link)->purge();
  std::uint8_t reply[8];
  const auto start = LinkClock::now();
  auto n = (*link)->read(reply, in(300ms));
  ASSERT_TRUE(n) << said(n.error());
  EXPECT_EQ(*n, 0u);
  EXPECT_GE(LinkClock::now() - start, 290ms);
}

TEST(UsbPrinterLinkTest, AnUnpluggedPrinterAndAMissingOneSaySo) {
  FakePrinter printer;
  auto link = open_device_link(UsbPrinterAddress{printer.path}, in(1s));
  ASSERT_TRUE(link) << said(link.error());
  std::thread unplug([&] {
    std::this_thread::sleep_for(100ms);
    printer.unplug();
  });
  std::uint8_t reply[8];
  auto n = (*link)->read(reply, in(5s));
  unplug.join();
  ASSERT_FALSE(n);
  EXPECT_EQ(reason(n.error()), "unplugged");

  auto missing = open_device_link(UsbPrinterAddress{"/dev/usb/lp-none"}, in(1s));
  ASSERT_FALSE(missing);
  EXPECT_EQ(reason(missing.error()), "no such printer device");
}

TEST(UsbPrinterLinkTest, CloseFromAnotherThreadEndsAReadUnderWay) {
  FakePrinter printer;
  auto link = open_device_link(UsbPrinterAddress{printer.path}, in(1s));
  ASSERT_TRUE(link) << said(link.error());
  test::expect_close_ends_a_read(**link);
}

void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text << "\n";
}

// A job written and its link closed before the device has read it all: the
// next open drops stale replies, never those bytes (a job, then a pole's
// frame on the same port). The job is larger than the terminal's line
// buffer, so that part of it still waits in the driver's queue.
TEST(SerialLinkTest, AReopenDropsWhatTheDeviceSentNotWhatWasWrittenToIt) {
  FakePrinter device;
  SerialAddress address;
  address.port = device.path;
  std::string job(9000, 'j');
  for (std::size_t i = 0; i < job.size(); i += 97) job[i] = static_cast<char>('a' + i % 26);
  auto first = open_device_link(address, in(1s));
  ASSERT_TRUE(first) << said(first.error());
  ASSERT_TRUE((*first)->write(bytes_of(job), in(2s)));
  (*first)->close();
  device.reply("stale");
  std::this_thread::sleep_for(50ms);
  auto second = open_device_link(address, in(1s));
  ASSERT_TRUE(second) << said(second.error());
  ASSERT_TRUE((*second)->write(bytes_of("frame"), in(1s)));
  const std::string got = device.take(job.size() + 5);
  EXPECT_EQ(got.size(), job.size() + 5);
  EXPECT_TRUE(got == job + "frame");
  std::uint8_t reply[8];
  auto n = (*second)->read(reply, in(200ms));
  ASSERT_TRUE(n) << said(n.error());
  EXPECT_EQ(*n, 0u);
}

TEST(SerialPortListTest, ListsTtysWithADeviceAndTheirUsbAdapter) {
  const fs::path root = fs::temp_directory_path() / ("tevara-sysfs-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path tty = root / "sys/class/tty", dev = root / "dev";
  const fs::path drivers = root / "sys/bus/drivers";
  fs::create_directories(drivers / "serial8250");
  fs::create_directories(drivers / "ftdi_sio");
  // Two legacy ports, one without a UART; a USB adapter; a console without
  // a device; an adapter whose device node is missing.
  const fs::path platform = root / "sys/devices/platform/serial8250";
  fs::create_directories(platform);
  fs::create_directory_symlink(drivers / "serial8250", platform / "driver");
  for (const char* name : {"ttyS0", "ttyS1"}) {
    fs::create_directories(tty / name);
    fs::create_directory_symlink(platform, tty / name / "device");
    write_file(dev / name, "");
  }
  write_file(tty / "ttyS0/type", "0");
  write_file(tty / "ttyS1/type", "4");
  const fs::path usb = root / "sys/devices/pci0000:00/usb1/1-1";
  const fs::path port = usb / "1-1:1.0/ttyUSB0";
  fs::create_directories(port);
  fs::create_directory_symlink(drivers / "ftdi_sio", port / "driver");
  write_file(usb / "idVendor", "0403");
  write_file(usb / "idProduct", "6001");
  write_file(usb / "product", "FT232R USB UART");
  fs::create_directories(tty / "ttyUSB0");
  fs::create_directory_symlink(port, tty / "ttyUSB0/device");
  write_file(dev / "ttyUSB0", "");
  fs::create_directories(tty / "tty0");
  fs::create_directories(tty / "ttyACM0");
  fs::create_directory_symlink(port, tty / "ttyACM0/device");

  const auto ports = sysfs::list_serial_ports_under(tty.string(), dev.string());
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].port, (dev / "ttyS1").string());
  EXPECT_EQ(ports[0].description, "serial8250");
  EXPECT_EQ(ports[0].usb_vendor, "");
  EXPECT_EQ(ports[1].port, (dev / "ttyUSB0").string());
  EXPECT_EQ(ports[1].description, "FT232R USB UART (ftdi_sio)");
  EXPECT_EQ(ports[1].usb_vendor, "0403");
  EXPECT_EQ(ports[1].usb_product, "6001");
  fs::remove_all(root);
}

TEST(SerialPortListTest, EveryPortOfThisMachineIsACharacterDevice) {
  for (const SerialPortInfo& info : list_serial_ports()) {
    struct stat node {};
    ASSERT_EQ(::stat(info.port.c_str(), &node), 0) << info.port;
    EXPECT_TRUE(S_ISCHR(node.st_mode)) << info.port;
  }
}

}  // namespace
}  // namespace tevara::platform
