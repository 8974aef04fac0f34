// The shop's devices, as its devices file gives them, made into each
// feature's own: its printers for the print service, its scales for the
// scale rows (the pole displays for theirs).
#pragma once

#include <memory>
#include <vector>

#include "devices/pole_displays.h"
#include "devices/scale.h"
#include "lib/devices_file.h"
#include "lib/settings.h"
#include "spooler/device_printer.h"
#include "spooler/print_service.h"

namespace tevara::app {

struct ShopDevices {
  DevicesRead read;  // the file in force, its devices or why it could not be read
  std::vector<std::shared_ptr<spooler::DevicePrinter>> printers;
  // Every scale entry, each read on its serial port from now on; an entry
  // that cannot be a scale is listed as unavailable with its reason.
  std::shared_ptr<devices::ScaleBank> scales;
  // The pole displays, each usable one and each unusable one with its
  // reason (make_pole_displays, once the print service has the printers).
  std::shared_ptr<devices::PoleDisplays> displays;
};

// The devices of the file in force (devices.json beside the user's
// config.json, else the machine's), over the system's device links.
ShopDevices load_shop_devices(SettingsFiles& files);

// The displays of `devices`, each on its own link, or on the display port of
// the receipt printer its link names: one of `devices.printers` reached over
// its link, in that printer's turn (never inside a receipt); else the
// system's queue it names (its own, or the printer's spooler: link), as one
// raw job through `printing`.
std::shared_ptr<devices::PoleDisplays> make_pole_displays(
    const ShopDevices& devices, std::shared_ptr<spooler::PrintService> printing);

}  // namespace tevara::app
