// The serial link's Linux part: termios, TIOCEXCL and flock, sysfs.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/device_link.h"
#include "platform/linux/serial_ports.h"
#include "platform/serial_system.h"

namespace tevara::platform {

namespace serial_system {

namespace {

std::uint32_t baud_of(speed_t speed) {
  struct Pair {
    speed_t code;
    std::uint32_t baud;
  };
  static constexpr Pair kSpeeds[] = {
      {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
      {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
      {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
      {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
  for (const Pair& pair : kSpeeds) {
    if (pair.code == speed) return pair.baud;
  }
  return 0;
}

bool is_errno(const boost::system::error_code& error, std::initializer_list<int> values) {
  if (error.category() != boost::system::system_category() &&
      error.category() != boost::system::generic_category())
    return false;
  return std::find(values.begin(), values.end(), error.value()) != values.end();
}

}  // namespace

std::string device_name(const std::string& port) {
  return port;
}

Status claim(Handle handle) {
  // Other programs of the shop's user cannot open it beside us; a second
  // link of ours (or of root) meets the lock.
  ::ioctl(handle, TIOCEXCL);
  if (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail(Code::device_unavailable, "port busy");
  }
  return {};
}

void purge(Handle handle) {
  // Received bytes only: flushing output would also drop what an earlier
  // link wrote that the device has not taken yet (on a pseudo-terminal, the
  // peer's unread input).
  ::tcflush(handle, TCIFLUSH);
}

Status check_line(Handle handle, const SerialAddress& asked) {
  termios settings{};
  if (::tcgetattr(handle, &settings) != 0)
    return fail(
        Code::device_unavailable,
        "line settings unreadable: " + std::error_code(errno, std::generic_category()).message());
  const std::uint32_t baud = baud_of(cfgetospeed(&settings));
  const unsigned data_bits = (settings.c_cflag & CSIZE) == CS7   ? 7
                             : (settings.c_cflag & CSIZE) == CS8 ? 8
                                                                 : 0;
  const Parity parity = !(settings.c_cflag & PARENB)  ? Parity::none
                        : (settings.c_cflag & PARODD) ? Parity::odd
                                                      : Parity::even;
  const unsigned stop_bits = (settings.c_cflag & CSTOPB) ? 2 : 1;
  if (baud == asked.baud && data_bits == asked.data_bits && parity == asked.parity &&
      stop_bits == asked.stop_bits)
    return {};
  return fail(Code::device_unavailable,
              "line settings not applied (asked " +
                  line_text(asked.baud, asked.data_bits, asked.parity, asked.stop_bits) +
                  ", port has " + line_text(baud, data_bits, parity, stop_bits) + ")");
}

std::string open_failure(const boost::system::error_code& error) {
  if (is_errno(error, {ENOENT, ENODEV, ENXIO, ENOTDIR})) return "no such port";
  if (is_errno(error, {EBUSY})) return "port busy";
  if (is_errno(error, {EACCES, EPERM})) return "access denied";
  if (is_errno(error, {ENOTTY, EINVAL})) return "not a serial port";
  return error.message();
}

std::string io_failure(const boost::system::error_code& error) {
  if (error == boost::asio::error::eof || is_errno(error, {EIO, ENXIO, ENODEV, EBADF, EPIPE}))
    return "unplugged";
  return error.message();
}

}  // namespace serial_system

namespace sysfs {

namespace {

namespace fs = std::filesystem;

std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

bool is_hex4(const std::string& text) {
  return text.size() == 4 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

std::vector<SerialPortInfo> list_serial_ports_under(const std::string& sys_class_tty,
                                                    const std::string& dev) {
  std::vector<SerialPortInfo> ports;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(sys_class_tty, error)) {
    const fs::path tty = entry.path();
    const std::string name = tty.filename().string();
    std::error_code missing;
    const fs::path device = fs::canonical(tty / "device", missing);
    if (missing) continue;  // a virtual terminal, a pseudo-terminal
    // A legacy port without a UART behind it.
    if (fs::exists(tty / "type", missing) && first_line(tty / "type") == "0") continue;
    if (!fs::exists(fs::path(dev) / name, missing)) continue;
    SerialPortInfo info;
    info.port = (fs::path(dev) / name).string();
    const fs::path driver = fs::canonical(device / "driver", missing);
    const std::string driver_name = missing ? std::string() : driver.filename().string();
    // The USB device is the nearest folder above with a vendor and product.
    std::string product_name;
    for (fs::path up = device; up.has_relative_path() && up != up.root_path();
         up = up.parent_path()) {
      if (fs::exists(up / "idVendor", missing) && fs::exists(up / "idProduct", missing)) {
        const std::string vendor = first_line(up / "idVendor");
        const std::string product = first_line(up / "idProduct");
        if (is_hex4(vendor) && is_hex4(product)) {
          info.usb_vendor = vendor;
          info.usb_product = product;
          product_name = first_line(up / "product");
        }
        break;
      }
    }
    info.description = product_name.empty()  ? driver_name
                       : driver_name.empty() ? product_name
                                             : product_name + " (" + driver_name + ")";
    ports.push_back(std::move(info));
  }
  std::sort(ports.begin(), ports.end(),
            [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.port < b.port; });
  return ports;
}

}  // namespace sysfs

std::vector<SerialPortInfo> list_serial_ports() {
  return sysfs::list_serial_ports_under("/sys/class/tty", "/dev");
}

}  // namespace tevara::platform
