// The USB printer link on Linux: the printer class driver's character
// device (/dev/usb/lp0), opened for reading and writing, so that the
// printer's status replies are read back from it. On Asio's
// stream_descriptor, every call bounded by a timer.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <string>

#include "platform/link_loop.h"
#include "platform/links.h"

namespace tevara::platform {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;

std::string reason_of(int error) {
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
  if (error.category() == boost::system::system_category()) return reason_of(error.value());
  return error.message();
}

class UsbPrinterLink final : public DeviceLink {
 public:
  explicit UsbPrinterLink(int fd) : device_(loop_.io(), fd) {}

  Status write(std::span<const std::uint8_t> bytes, LinkDeadline deadline) override {
    const LinkLoop::Outcome outcome = loop_.run(
        deadline,
        [&](LinkLoop::Done done) {
          asio::async_write(device_, asio::buffer(bytes.data(), bytes.size()), done);
        },
        [&] { cancel(); });
    if (!outcome.error && !outcome.closed) return {};
    if (outcome.closed) return link_unavailable("closed");
    if (outcome.timed_out) return link_timeout();
    return link_unavailable(reason_of(outcome.error));
  }

  Result<std::size_t> read(std::span<std::uint8_t> into, LinkDeadline deadline) override {
    const LinkLoop::Outcome outcome = loop_.run(
        deadline,
        [&](LinkLoop::Done done) {
          device_.async_read_some(asio::buffer(into.data(), into.size()), done);
        },
        [&] { cancel(); });
    if (!outcome.error && (outcome.bytes > 0 || !outcome.closed)) return outcome.bytes;
    if (outcome.closed) return link_unavailable("closed");
    if (outcome.timed_out) return std::size_t{0};
    return link_unavailable(reason_of(outcome.error));
  }

  // The device is not a terminal: what it sent is read and dropped.
  void purge() override {
    loop_.now([&] {
      std::array<std::uint8_t, 512> dropped;
      while (::read(device_.native_handle(), dropped.data(), dropped.size()) > 0) {
      }
    });
  }

  void close() override {
    loop_.close([this] {
      error_code ignored;
      device_.close(ignored);
    });
  }

 private:
  void cancel() {
    error_code ignored;
    device_.cancel(ignored);
  }

  LinkLoop loop_;
  asio::posix::stream_descriptor device_;
};

}  // namespace

Result<std::unique_ptr<DeviceLink>> open_usb_printer_link(const UsbPrinterAddress& address) {
  if (address.path.empty()) return link_unavailable("no such printer device");
  const int fd = ::open(address.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return link_unavailable(reason_of(errno));
  return std::unique_ptr<DeviceLink>(std::make_unique<UsbPrinterLink>(fd));
}

}  // namespace tevara::platform
