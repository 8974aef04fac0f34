// The system's part of the serial link (serial_link.cpp): each system's
// port names, exclusive claim, purge, read-back of the line settings, and
// words for its failures (linux/serial_system.cpp, windows/serial_system.cpp).
#pragma once

#include <boost/asio/serial_port.hpp>
#include <boost/system/error_code.hpp>
#include <string>

#include "lib/device_address.h"
#include "lib/result.h"

namespace tevara::platform::serial_system {

using Handle = boost::asio::serial_port::native_handle_type;

// The name the port is opened by: "\\.\COM3" for "COM3" (every COM port,
// COM10 and above need it); a Linux device path as it is.
std::string device_name(const std::string& port);

// Right after open: the port for this link alone (Linux: TIOCEXCL and an
// exclusive lock; Windows opens ports exclusively). Fails "port busy".
Status claim(Handle handle);

// Drops what the port has received and nobody has read (never what is
// still to be sent).
void purge(Handle handle);

// The line settings as the port reads them back, compared to the ones set:
// "line settings not applied (asked 9600 7E1, port has 9600 8N1)".
Status check_line(Handle handle, const SerialAddress& asked);

// The reason of a failure to open the port ("no such port", "port busy",
// "access denied", ...) and of a read or write on it ("unplugged", ...).
std::string open_failure(const boost::system::error_code& error);
std::string io_failure(const boost::system::error_code& error);

// "9600 8N1".
std::string line_text(std::uint32_t baud, unsigned data_bits, Parity parity, unsigned stop_bits);

}  // namespace tevara::platform::serial_system
