// The shop's devices, as its devices file gives them, made into each
// feature's own: its printers for the print service, its scales for the
// scale rows (the pole displays for theirs).
#pragma once

#include <memory>
#include <vector>

#include "devices/scale.h"
#include "lib/devices_file.h"
#include "lib/settings.h"
#include "spooler/device_printer.h"

namespace tevara::app {

struct ShopDevices {
  DevicesRead read;  // the file in force, its devices or why it could not be read
  std::vector<std::shared_ptr<spooler::DevicePrinter>> printers;
  // Every scale entry, each read on its serial port from now on; an entry
  // that cannot be a scale is listed as unavailable with its reason.
  std::shared_ptr<devices::ScaleBank> scales;
};

// The devices of the file in force (devices.json beside the user's
// config.json, else the machine's), over the system's device links.
ShopDevices load_shop_devices(SettingsFiles& files);

}  // namespace tevara::app
