// The USB printer link on Linux: the printer class driver's character
// device (/dev/usb/lp0), opened for reading and writing, so that the
// printer's status replies are read back from it. On Asio's
// stream_descriptor, every call bounded by a timer.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cerrno>
#include <string>

#include "platform/link_loop.h"
#include "platform/links.h"

namespace tevara::platform {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;

std::string reason_of_errno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return "no such printer device";
    case EBUSY:
      return "printer busy";
    case EACCES:
    case EPERM:
      return "access denied";
    case ENODEV:
    case ENXIO:
    case EIO:
    case EPIPE:
      return "unplugged";
    default:
      return std::error_code(error, std::generic_category()).message();
  }
}

std::string reason_of(const error_code& error) {
  if (error == asio::error::eof) return "unplugged";
  if (error.category() == boost::system::system_category()) return reason_of_errno(error.value());
  return error.message();
}

class UsbPrinterLink final : public AsioLink<asio::posix::stream_descriptor> {
 public:
  explicit UsbPrinterLink(int fd) : AsioLink(reason_of, fd) {}

  // The device is not a terminal: what it sent is read and dropped.
  void purge() override {
    loop_.now([&] {
      std::array<std::uint8_t, 512> dropped;
      while (::read(stream_.native_handle(), dropped.data(), dropped.size()) > 0) {
      }
    });
  }
};

}  // namespace

Result<std::unique_ptr<DeviceLink>> open_usb_printer_link(const UsbPrinterAddress& address) {
  if (address.path.empty()) return fail(Code::device_unavailable, "no such printer device");
  const int fd = ::open(address.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(Code::device_unavailable, reason_of_errno(errno));
  return std::unique_ptr<DeviceLink>(std::make_unique<UsbPrinterLink>(fd));
}

}  // namespace tevara::platform
