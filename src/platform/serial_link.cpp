// The serial link: a port of this machine (an RS-232 port, a USB-serial
// adapter) on Asio's serial_port, with every read asynchronous and bounded
// by a timer (a synchronous read would not end on close() on Linux). The
// system's parts are in serial_system.h. Modem lines are never used: many
// adapters, pseudo-terminals and Wine do not have them.
#include <boost/asio/serial_port.hpp>
#include <string>

#include "platform/link_loop.h"
#include "platform/links.h"
#include "platform/serial_system.h"

namespace tevara::platform {

namespace serial_system {

std::string line_text(std::uint32_t baud, unsigned data_bits, Parity parity, unsigned stop_bits) {
  const char parity_letter = parity == Parity::even ? 'E' : parity == Parity::odd ? 'O' : 'N';
  return std::to_string(baud) + ' ' + std::to_string(data_bits) + parity_letter +
         std::to_string(stop_bits);
}

}  // namespace serial_system

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Port = asio::serial_port;

// Every setting is tried, so that one the port refuses leaves the others
// set; the first refusal is the answer.
error_code apply_line(Port& port, const SerialAddress& address) {
  error_code first;
  const auto set = [&](const auto& option) {
    error_code error;
    port.set_option(option, error);
    if (error && !first) first = error;
  };
  set(Port::baud_rate(address.baud));
  set(Port::character_size(address.data_bits));
  set(Port::parity(address.parity == Parity::even  ? Port::parity::even
                   : address.parity == Parity::odd ? Port::parity::odd
                                                   : Port::parity::none));
  set(Port::stop_bits(address.stop_bits == 2 ? Port::stop_bits::two : Port::stop_bits::one));
  return first;
}

class SerialLink final : public AsioLink<Port> {
 public:
  SerialLink() : AsioLink(serial_system::io_failure) {}

  Status open(const SerialAddress& address) {
    if (address.port.empty()) return fail(Code::device_unavailable, "no such port");
    if ((address.data_bits != 7 && address.data_bits != 8) ||
        (address.stop_bits != 1 && address.stop_bits != 2) || address.baud == 0)
      return fail(Code::device_unavailable, "line settings not supported");
    error_code error;
    stream_.open(serial_system::device_name(address.port), error);
    if (error) return fail(Code::device_unavailable, serial_system::open_failure(error));
    if (Status claimed = serial_system::claim(stream_.native_handle()); !claimed) return claimed;
    // What the port keeps is what counts: a driver may refuse a setting or
    // take it and keep another.
    const error_code refused = apply_line(stream_, address);
    if (Status applied = serial_system::check_line(stream_.native_handle(), address); !applied)
      return applied;
    if (refused)
      return fail(Code::device_unavailable, "line settings not applied: " + refused.message());
    serial_system::purge(stream_.native_handle());
    return {};
  }

  void purge() override {
    loop_.now([&] { serial_system::purge(stream_.native_handle()); });
  }
};

}  // namespace

Result<std::unique_ptr<DeviceLink>> open_serial_link(const SerialAddress& address) {
  auto link = std::make_unique<SerialLink>();
  if (Status opened = link->open(address); !opened) return opened.error();
  return std::unique_ptr<DeviceLink>(std::move(link));
}

}  // namespace tevara::platform
