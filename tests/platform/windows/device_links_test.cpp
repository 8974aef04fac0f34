// The Windows parts of the device links: a USB printer address, the port
// names, and the words for Win32's failures (Wine opens a COM port twice,
// so "port busy" is shown here on the code Windows gives).
#include <windows.h>

#include <gtest/gtest.h>

#include "../links/link_checks.h"
#include "platform/device_link.h"
#include "platform/serial_system.h"

namespace tevara::platform {
namespace {

boost::system::error_code win32(DWORD code) {
  return {static_cast<int>(code), boost::system::system_category()};
}

TEST(WindowsDeviceLinksTest, AUsbPrinterIsReachedThroughTheSpooler) {
  auto link = open_device_link(UsbPrinterAddress{"/dev/usb/lp0"},
                               LinkClock::now() + std::chrono::seconds(1));
  ASSERT_FALSE(link);
  EXPECT_TRUE(test::reason(link.error())
                  .starts_with("this system reaches USB printers through "
                               "the spooler"))
      << test::said(link.error());
}

TEST(WindowsDeviceLinksTest, EveryComPortIsOpenedByItsDeviceName) {
  EXPECT_EQ(serial_system::device_name("COM3"), "\\\\.\\COM3");
  EXPECT_EQ(serial_system::device_name("COM12"), "\\\\.\\COM12");
  EXPECT_EQ(serial_system::device_name("\\\\.\\COM12"), "\\\\.\\COM12");
}

TEST(WindowsDeviceLinksTest, Win32FailuresInTheLinksWords) {
  struct Case {
    DWORD code;
    const char* open;
    const char* io;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, "no such port", nullptr},
      {ERROR_ACCESS_DENIED, "port busy", "unplugged"},
      {ERROR_SHARING_VIOLATION, "port busy", nullptr},
      {ERROR_INVALID_FUNCTION, "no such port", nullptr},
      {ERROR_DEVICE_REMOVED, nullptr, "unplugged"},
      {ERROR_GEN_FAILURE, nullptr, "unplugged"},
      {ERROR_BAD_COMMAND, nullptr, "unplugged"},
      {ERROR_BROKEN_PIPE, nullptr, "unplugged"},
  };
  for (const Case& c : cases) {
    if (c.open) {
      EXPECT_EQ(serial_system::open_failure(win32(c.code)), c.open) << c.code;
    }
    if (c.io) {
      EXPECT_EQ(serial_system::io_failure(win32(c.code)), c.io) << c.code;
    }
  }
}

}  // namespace
}  // namespace tevara::platform
