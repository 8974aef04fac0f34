// A device's byte link: write, read with a deadline, close. One
// implementation per way out: a TCP socket (tcp_link.cpp, portable, on Asio),
// a serial port (serial_link.cpp, on Asio's serial_port, with each system's
// port names, purge and port list beside it), and on Linux a USB printer's
// character device (linux/usb_printer_link.cpp), which also reads the
// printer's replies. The system spooler is not a byte link: its jobs have
// numbers and outcomes of their own (print_spooler.h).
//
// Every call is bounded by its deadline and blocks only its caller's thread;
// a link is used by one thread at a time, except close(), which any thread
// may call. Failures are values: device_unavailable (it cannot be reached,
// or went away; the detail says why in the link's own words: "connection
// refused", "no such port", ...) and device_timeout (the deadline passed
// first): Code::device_unavailable with the reason as the error's detail,
// Code::device_timeout.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/device_address.h"
#include "lib/result.h"

namespace tevara::platform {

using LinkClock = std::chrono::steady_clock;
using LinkDeadline = LinkClock::time_point;

class DeviceLink {
 public:
  virtual ~DeviceLink() = default;

  // Every byte, in order, before the deadline. A link that fails part-way
  // has sent an unknown share of them: the caller must count the job as
  // possibly printed.
  virtual Status write(std::span<const std::uint8_t> bytes, LinkDeadline deadline) = 0;

  // What the device sends, as it arrives: at least one byte and at most
  // `into.size()`, or 0 when the deadline passed with nothing to read.
  // device_unavailable when the link is gone (closed by the device, EIO, an
  // adapter unplugged).
  virtual Result<std::size_t> read(std::span<std::uint8_t> into, LinkDeadline deadline) = 0;

  // Drops whatever the device sent that nobody has read yet (stale bytes of
  // an earlier request).
  virtual void purge() = 0;

  // Ends the link; any call under way on another thread ends at once, with
  // device_unavailable "closed", as does every later call.
  virtual void close() = 0;
};

// Opens the link to a TCP, serial or USB printer address (not a spooler
// queue: that is print_spooler.h's; nor a printer's display port, reached
// through its printer). Failures: device_unavailable with the
// reason (and for a spooler address, or a way out this system lacks), and
// device_timeout when a TCP peer does not answer before the deadline. A
// serial port is opened with what it received purged and its line settings
// applied and read back ("line settings not applied" when the port keeps
// others).
Result<std::unique_ptr<DeviceLink>> open_device_link(const DeviceAddress& address,
                                                     LinkDeadline deadline);

// A serial port of this machine, as listed for the shop's set-up: on Linux
// the ttys of /sys/class/tty that have a device (and a UART behind a legacy
// ttyS), on Windows the ports of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM.
struct SerialPortInfo {
  std::string port;         // as a devices file names it: "COM3", "/dev/ttyUSB0"
  std::string description;  // the driver or adapter, when the system says
  std::string usb_vendor;   // 4 hex digits when a USB adapter, else empty
  std::string usb_product;
};
std::vector<SerialPortInfo> list_serial_ports();

}  // namespace tevara::platform
