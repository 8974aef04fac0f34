// Where a device of the shop is, as the shop's devices file names it: a
// system print queue, a TCP address, a serial port with its settings, a USB
// printer device, or a receipt printer's display port. Pure data: the links that reach them are in
// src/platform (device_link.h). A page never gives any of this; it names a
// device, and the shop's file says where that device is.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace tevara {

// A queue of the system's spooler (CUPS, winspool), under the shop's name.
struct SpoolerAddress {
  std::string queue;
  friend bool operator==(const SpoolerAddress&, const SpoolerAddress&) = default;
};

// A raw TCP port on the shop's network ("tcp://192.168.1.50:9100").
struct TcpAddress {
  std::string host;  // a host name, an IPv4 address or a bracket-less IPv6 address
  std::uint16_t port = 9100;
  friend bool operator==(const TcpAddress&, const TcpAddress&) = default;
};

enum class Parity { none, even, odd };

// A serial port and the line's settings ("serial:COM3" or
// "serial:/dev/ttyUSB0", 9600 8N1 unless the device's options say otherwise).
struct SerialAddress {
  std::string port;  // "COM3" on Windows, a device path on Linux
  std::uint32_t baud = 9600;
  std::uint8_t data_bits = 8;  // 7 or 8
  Parity parity = Parity::none;
  std::uint8_t stop_bits = 1;  // 1 or 2
  friend bool operator==(const SerialAddress&, const SerialAddress&) = default;
};

// A USB printer's character device ("usb:/dev/usb/lp0"; Linux only).
struct UsbPrinterAddress {
  std::string path;
  friend bool operator==(const UsbPrinterAddress&, const UsbPrinterAddress&) = default;
};

// The display port of a receipt printer ("printer:Counter"): a pole display
// plugged into the printer, whose bytes go through it (ESC = 2 before them,
// ESC = 1 after). `printer` names it as a page would: one of the shop's
// receipt printers, else a queue of the system's spooler.
struct PrinterPortAddress {
  std::string printer;
  friend bool operator==(const PrinterPortAddress&, const PrinterPortAddress&) = default;
};

using DeviceAddress =
    std::variant<SpoolerAddress, TcpAddress, SerialAddress, UsbPrinterAddress, PrinterPortAddress>;

}  // namespace tevara
