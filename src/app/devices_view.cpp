// The devices view of the start page: the shop's devices file in force and
// each of its devices with its state now, asked of the device itself where
// it can tell (a printer's own word, a scale's last frame). A test print is the start page's own:
// it draws a small receipt and prints it with print_receipt.
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "lib/support.h"

namespace tevara::app {
namespace {

using json = nlohmann::ordered_json;

json sensors_json(const PrinterSensors& s) {
  json out = {{"source", s.source}};
  if (!s.paper.empty()) out["paper"] = s.paper;
  if (!s.cover.empty()) out["cover"] = s.cover;
  if (!s.drawer.empty()) out["drawer"] = s.drawer;
  if (s.online) out["online"] = *s.online;
  return out;
}

}  // namespace

json devices_state(const Shared& shared) {
  json out = {
      {"file", nullptr}, {"machine", false}, {"problem", nullptr}, {"devices", json::array()}};
  if (!shared.services) return out;
  const DevicesRead& read = shared.services->devices.read;
  if (read.path) out["file"] = path_text(*read.path);
  out["machine"] = read.machine;
  if (read.unreadable) out["problem"] = *read.unreadable;
  const ShopDevices& shop = shared.services->devices;
  std::vector<spooler::PrinterStatus> printers;
  if (shared.services->printing) printers = shared.services->printing->shop_printers();
  std::vector<devices::ScaleStatus> scales;
  if (shop.scales) scales = shop.scales->list();
  for (json entry : devices_json(read)) {
    for (const spooler::PrinterStatus& printer : printers) {
      if (printer.name != entry["name"]) continue;
      entry["state"] = printer.state;
      entry["reasons"] = printer.reasons;
      entry["jobs"] = printer.jobs;
      entry["sensors"] = sensors_json(printer.sensors);
    }
    // A scale's state as its reader last saw it; a display is written to,
    // never asked, so only one its entry makes unusable has a state.
    for (const devices::ScaleStatus& scale : scales) {
      if (scale.name != entry["name"]) continue;
      entry["state"] = scale.state;
      if (!scale.reason.empty()) entry["reason"] = scale.reason;
    }
    if (shop.displays) {
      for (const devices::ShopDisplay& display : shop.displays->displays()) {
        if (display.name != entry["name"] || display.unusable.empty()) continue;
        entry["state"] = "unavailable";
        entry["reason"] = display.unusable;
      }
    }
    out["devices"].push_back(std::move(entry));
  }
  return out;
}

void add_devices_commands(CommandTable& table, const Shared& shared) {
  table.push_back(Command{
      .name = "get_devices",
      .body = CommandBody::kJson,
      .callers = CommandCallers::kLocalPages,
      .run = [&shared](const CommandInput&) -> CommandResult { return devices_state(shared); }});
}

}  // namespace tevara::app
