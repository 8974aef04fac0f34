// The shop's devices: devices.json beside config.json in the user's
// configuration folder, or, for a user without one, the machine's preset in
// the first machine configuration folder that holds one (as the server's
// preset). The user's file wins as a whole. The page only ever names a
// device; where it is and how it is reached come from this file alone.
//
//   {"devices": [
//     {"name": "Kitchen", "kind": "receipt", "link": "tcp://192.168.1.50:9100"},
//     {"name": "Labels", "kind": "label", "link": "tcp://192.168.1.51"},
//     {"name": "Counter", "kind": "receipt", "link": "usb:/dev/usb/lp0", "default": true},
//     {"name": "Scale", "kind": "scale", "link": "serial:COM3", "baud": 9600,
//      "framing": "7E1", "protocol": "..."},
//     {"name": "Pole", "kind": "display", "link": "printer:Counter", "code_page": 864}
//   ]}
//
// Links: "tcp://HOST[:PORT]" (9100 unless given; a name, an IPv4 address or
// a bracketed IPv6 one), "serial:PORT" ("COM3", "/dev/ttyUSB0"; "baud" and
// "framing" such as "8N1" or "7E1" beside it), "usb:PATH" (a USB printer's
// device, Linux), "spooler:QUEUE" (a queue of the system's spooler under the
// shop's name), "printer:NAME" (a display only: the display port of the
// receipt printer a page names NAME, a receipt printer of this file or else a
// queue of the system's spooler). Every other member is the device's
// options, read by its feature.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/device_address.h"
#include "lib/result.h"
#include "lib/settings.h"

namespace tevara {

enum class DeviceKind { receipt, label, scale, display };
std::string_view kind_word(DeviceKind kind);

struct DeviceConfig {
  std::string name;  // as the page names it: 1 to 64 characters, no spaces at its ends
  DeviceKind kind = DeviceKind::receipt;
  DeviceAddress address;
  std::string link;         // the link as the file writes it, for the shop's own views
  bool is_default = false;  // receipt printers: the one used when a page names none
  nlohmann::json options = nlohmann::json::object();  // every other member
};

// The devices of a file's text. Failures: unreadable, with the first fault
// in the detail ("device 2: no such kind \"printer\""): a file with any
// fault is not used at all.
Result<std::vector<DeviceConfig>> parse_devices(std::string_view text);

// A link as the file writes it, with the serial line's members of its entry.
Result<DeviceAddress> parse_device_link(std::string_view link, const nlohmann::json& entry);

// The devices in force and where they came from.
struct DevicesRead {
  std::vector<DeviceConfig> devices;
  std::optional<std::filesystem::path> path;  // the file in force; none: no devices file
  bool machine = false;                       // that file is the machine's preset
  // That file is not devices (the detail says why): no device is used, and
  // the file is left as it is for someone to mend.
  std::optional<std::string> unreadable;
};

// devices.json beside `config` (the user's config.json), else the machine's.
DevicesRead read_devices(SettingsFiles& files, const std::filesystem::path& config);

}  // namespace tevara
