#include "app/devices.h"

#include "platform/device_link.h"

namespace tevara::app {

ShopDevices load_shop_devices(SettingsFiles& files) {
  ShopDevices devices;
  Result<std::filesystem::path> config = config_path(files);
  if (!config) return devices;
  devices.read = read_devices(files, *config);
  for (const DeviceConfig& device : devices.read.devices) {
    if (device.kind != DeviceKind::receipt && device.kind != DeviceKind::label) continue;
    devices.printers.push_back(
        std::make_shared<spooler::DevicePrinter>(device, platform::open_device_link));
  }
  return devices;
}

}  // namespace tevara::app
