// The shop's devices, as its devices file gives them, made into each
// feature's own: its printers for the print service (the scales and pole
// displays for theirs).
#pragma once

#include <memory>
#include <vector>

#include "lib/devices_file.h"
#include "lib/settings.h"
#include "spooler/device_printer.h"

namespace tevara::app {

struct ShopDevices {
  DevicesRead read;  // the file in force, its devices or why it could not be read
  std::vector<std::shared_ptr<spooler::DevicePrinter>> printers;
};

// The devices of the file in force (devices.json beside the user's
// config.json, else the machine's), over the system's device links.
ShopDevices load_shop_devices(SettingsFiles& files);

}  // namespace tevara::app
