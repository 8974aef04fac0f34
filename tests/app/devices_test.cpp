// The shop's pole displays as the shell makes them from its devices file:
// each usable one with its way out, each unusable one with the reason the
// page is told; and the devices view's state of each device.
#include "app/devices.h"

#include <gtest/gtest.h>

#include "app/app.h"

namespace tevara::app {
namespace {

ShopDevices shop_of(const std::string& text) {
  ShopDevices shop;
  Result<std::vector<DeviceConfig>> devices = parse_devices(text);
  EXPECT_TRUE(devices) << devices.error().detail;
  if (devices) shop.read.devices = std::move(*devices);
  for (const DeviceConfig& device : shop.read.devices)
    if (device.kind == DeviceKind::receipt)
      shop.printers.push_back(
          std::make_shared<spooler::DevicePrinter>(device, platform::open_device_link));
  return shop;
}

TEST(ShopDisplays, EachUsableOneAndEachUnusableOneWithItsReason) {
  const ShopDevices shop = shop_of(R"({"devices":[
    {"name":"Counter","kind":"receipt","link":"tcp://127.0.0.1:9"},
    {"name":"Pole","kind":"display","link":"serial:/dev/ttyUSB0","code_page":1256},
    {"name":"Behind","kind":"display","link":"printer:Counter"},
    {"name":"Queue","kind":"display","link":"printer:EPSON TM-T20"},
    {"name":"Old","kind":"display","link":"serial:COM3","code_page":437},
    {"name":"Wide","kind":"display","link":"tcp://10.0.0.9","columns":81},
    {"name":"Mixed","kind":"display","link":"printer:Counter","through_printer":false},
    {"name":"Spooled","kind":"display","link":"spooler:Pole"}
  ]})");
  const auto displays = make_pole_displays(shop, nullptr)->displays();
  ASSERT_EQ(displays.size(), 7u);
  const struct {
    const char* name;
    const char* unusable;  // empty: usable
    bool through_printer;
  } want[] = {
      {"Pole", "", false},
      {"Behind", "", true},
      {"Queue", "", true},
      {"Old", "code_page 437: the display code pages are 864, 1256, 720", false},
      {"Wide", "columns: a whole number from 1 to 80", false},
      {"Mixed", "through_printer: a display on a printer's display port is reached through it",
       false},
      {"Spooled",
       "a display is not a queue of the spooler; a display on a receipt printer's display port "
       "is \"printer:NAME\"",
       false},
  };
  for (std::size_t i = 0; i < displays.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(displays[i].name, want[i].name);
    EXPECT_EQ(displays[i].unusable, want[i].unusable);
    EXPECT_EQ(displays[i].display.has_value(), *want[i].unusable == '\0');
    EXPECT_EQ(static_cast<bool>(displays[i].send), *want[i].unusable == '\0');
    if (displays[i].display) {
      EXPECT_EQ(displays[i].display->options().through_printer, want[i].through_printer);
    }
  }
}

TEST(ShopDisplays, AnUnreadableDevicesFileIsToldToThePage) {
  ShopDevices shop;
  shop.read.path = "/home/shop/.config/app.tevara.desktop/devices.json";
  shop.read.unreadable = "device 2: no such kind \"pole\"";
  const std::string lines[] = {"a"};
  auto order = make_pole_displays(shop, nullptr)->order("Pole", lines);
  ASSERT_FALSE(order);
  EXPECT_EQ(order.code(), Code::display_unavailable);
  EXPECT_EQ(order.error().detail, "devices.json: device 2: no such kind \"pole\"");
  ShopDevices none;
  EXPECT_EQ(make_pole_displays(none, nullptr)->order(std::nullopt, lines).code(),
            Code::no_such_display);
}

TEST(DevicesView, EachScaleAndDisplayWithItsStateOrWhyItCannotBeUsed) {
  Shared shared;
  shared.services = std::make_shared<Services>();
  ShopDevices& shop = shared.services->devices;
  shop = shop_of(R"({"devices":[
    {"name":"Counter","kind":"receipt","link":"tcp://127.0.0.1:9"},
    {"name":"Scale","kind":"scale","link":"serial:COM3","protocol":"abacus"},
    {"name":"Pole","kind":"display","link":"serial:COM5"},
    {"name":"Old","kind":"display","link":"serial:COM6","code_page":437}
  ]})");
  std::vector<devices::ScaleSettings> scales;
  for (const DeviceConfig& device : shop.read.devices)
    if (device.kind == DeviceKind::scale) scales.push_back(devices::scale_settings(device));
  shop.scales = std::make_shared<devices::ScaleBank>(scales);
  shop.displays = make_pole_displays(shop, nullptr);
  const nlohmann::ordered_json listed = devices_state(shared)["devices"];
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_FALSE(listed[0].contains("state")) << "no print service: nothing asked of the printer";
  EXPECT_EQ(listed[1]["state"], "unavailable");
  EXPECT_EQ(listed[1]["reason"], "unknown protocol \"abacus\" (toledo, continuous, mt-sics)");
  EXPECT_FALSE(listed[2].contains("state")) << "a usable display is written to, never asked";
  EXPECT_EQ(listed[3]["state"], "unavailable");
  EXPECT_EQ(listed[3]["reason"], "code_page 437: the display code pages are 864, 1256, 720");
  shop.scales->stop();
}

}  // namespace
}  // namespace tevara::app
