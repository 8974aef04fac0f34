#include "platform/device_link.h"

#include <string>
#include <type_traits>
#include <variant>

#include "platform/links.h"

namespace tevara::platform {

namespace {
constexpr std::string_view kUnavailable = "device_unavailable";
constexpr std::string_view kTimeout = "device_timeout";
}  // namespace

Error link_unavailable(std::string_view reason) {
  std::string text(kUnavailable);
  text += ": ";
  text += reason;
  return fail(std::move(text));
}

Error link_timeout() {
  return fail(std::string(kTimeout));
}

bool is_link_timeout(std::string_view error) {
  return error == kTimeout;
}

std::string_view link_reason(std::string_view error) {
  if (!error.starts_with(kUnavailable) || error.size() < kUnavailable.size() + 2 ||
      error.substr(kUnavailable.size(), 2) != ": ")
    return {};
  return error.substr(kUnavailable.size() + 2);
}

Result<std::unique_ptr<DeviceLink>> open_device_link(const DeviceAddress& address,
                                                     LinkDeadline deadline) {
  return std::visit(
      [deadline](const auto& where) -> Result<std::unique_ptr<DeviceLink>> {
        using Where = std::decay_t<decltype(where)>;
        if constexpr (std::is_same_v<Where, TcpAddress>) {
          return open_tcp_link(where, deadline);
        } else if constexpr (std::is_same_v<Where, SerialAddress>) {
          return open_serial_link(where);
        } else if constexpr (std::is_same_v<Where, UsbPrinterAddress>) {
          return open_usb_printer_link(where);
        } else {
          return link_unavailable("a spooler queue is not a byte link");
        }
      },
      address);
}

}  // namespace tevara::platform
