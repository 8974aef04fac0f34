// The serial ports of a Linux machine, read from sysfs: every tty of
// /sys/class/tty with a device behind it, except a legacy ttyS without a
// UART (its "type" is 0), with its driver and, for a USB adapter, the USB
// vendor, product and names.
#pragma once

#include <string>
#include <vector>

#include "platform/device_link.h"

namespace tevara::platform::sysfs {

// `sys_class_tty` is /sys/class/tty, `dev` is /dev: a port is listed only
// when its device node exists.
std::vector<SerialPortInfo> list_serial_ports_under(const std::string& sys_class_tty,
                                                    const std::string& dev);

}  // namespace tevara::platform::sysfs
