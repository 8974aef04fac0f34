#include "app/devices.h"

#include "platform/device_link.h"

namespace tevara::app {
namespace {

// Through the system's spooler: the bytes as one raw job of `queue`.
devices::PoleSender send_through_queue(std::shared_ptr<spooler::PrintService> printing,
                                       std::string queue) {
  return [printing, queue](std::span<const std::uint8_t> bytes) -> Status {
    Result<spooler::JobStatus> sent = printing->send(queue, bytes);
    if (!sent) return fail(sent.code(), queue + ": " + std::string(row_of(sent.code()).sentence));
    return {};
  };
}

// The display's way out, or why it has none.
Result<devices::PoleSender> display_sender(const DeviceConfig& device, const ShopDevices& shop,
                                           const std::shared_ptr<spooler::PrintService>& printing) {
  const auto* port = std::get_if<PrinterPortAddress>(&device.address);
  if (!port) {
    if (std::holds_alternative<SpoolerAddress>(device.address))
      return fail(Code::unreadable,
                  "a display is not a queue of the spooler; a display on a "
                  "receipt printer's display port is \"printer:NAME\"");
    return devices::send_over_link(device.address);
  }
  for (const std::shared_ptr<spooler::DevicePrinter>& printer : shop.printers) {
    if (printer->name() != port->printer) continue;
    if (const auto* queue = std::get_if<SpoolerAddress>(&printer->config().address))
      return send_through_queue(printing, queue->queue);
    return devices::PoleSender([printer](std::span<const std::uint8_t> bytes) {
      return printer->pass_on(printer->take_turn(), bytes);
    });
  }
  return send_through_queue(printing, port->printer);
}

// The display's bytes, by its options; on a printer's display port always
// through the printer.
Result<devices::PoleDisplay> display_of(const DeviceConfig& device) {
  Result<devices::PoleOptions> options = devices::read_pole_options(device.options);
  if (!options) return options.error();
  if (std::holds_alternative<PrinterPortAddress>(device.address)) {
    if (device.options.contains("through_printer") && !options->through_printer)
      return fail(Code::unreadable,
                  "through_printer: a display on a printer's display port is reached through it");
    options->through_printer = true;
  }
  return devices::PoleDisplay::make(*options);
}

}  // namespace

ShopDevices load_shop_devices(SettingsFiles& files) {
  ShopDevices devices;
  Result<std::filesystem::path> config = config_path(files);
  if (!config) return devices;
  devices.read = read_devices(files, *config);
  std::vector<devices::ScaleSettings> scales;
  for (const DeviceConfig& device : devices.read.devices) {
    if (device.kind == DeviceKind::scale) scales.push_back(devices::scale_settings(device));
    if (device.kind != DeviceKind::receipt && device.kind != DeviceKind::label) continue;
    devices.printers.push_back(
        std::make_shared<spooler::DevicePrinter>(device, platform::open_device_link));
  }
  devices.scales = std::make_shared<devices::ScaleBank>(scales);
  return devices;
}

std::shared_ptr<devices::PoleDisplays> make_pole_displays(
    const ShopDevices& shop, std::shared_ptr<spooler::PrintService> printing) {
  std::vector<devices::ShopDisplay> displays;
  for (const DeviceConfig& device : shop.read.devices) {
    if (device.kind != DeviceKind::display) continue;
    devices::ShopDisplay& display = displays.emplace_back();
    display.name = device.name;
    Result<devices::PoleDisplay> made = display_of(device);
    Result<devices::PoleSender> sender = display_sender(device, shop, printing);
    if (!made) {
      display.unusable = made.error().detail;
    } else if (!sender) {
      display.unusable = sender.error().detail;
    } else {
      display.display = std::move(*made);
      display.send = std::move(*sender);
    }
  }
  std::string unreadable;
  if (shop.read.unreadable)
    unreadable = shop.read.path->filename().string() + ": " + *shop.read.unreadable;
  return std::make_shared<devices::PoleDisplays>(std::move(displays), std::move(unreadable));
}

}  // namespace tevara::app
