// The opener of each way out, for open_device_link() (device_link.cpp):
// one file each, tcp_link.cpp, serial_link.cpp, and each system's
// usb_printer_link.cpp.
#pragma once

#include <memory>

#include "lib/device_address.h"
#include "platform/device_link.h"

namespace tevara::platform {

Result<std::unique_ptr<DeviceLink>> open_tcp_link(const TcpAddress& address, LinkDeadline deadline);
Result<std::unique_ptr<DeviceLink>> open_serial_link(const SerialAddress& address);
Result<std::unique_ptr<DeviceLink>> open_usb_printer_link(const UsbPrinterAddress& address);

}  // namespace tevara::platform
