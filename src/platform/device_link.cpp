#include "platform/device_link.h"

#include <string>
#include <type_traits>
#include <variant>

#include "platform/links.h"

namespace tevara::platform {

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
        } else if constexpr (std::is_same_v<Where, PrinterPortAddress>) {
          return fail(Code::device_unavailable, "a printer's display port is reached through it");
        } else {
          return fail(Code::device_unavailable, "a spooler queue is not a byte link");
        }
      },
      address);
}

}  // namespace tevara::platform
