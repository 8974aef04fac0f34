#include "lib/devices_file.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

#include "lib/manifest.h"
#include "lib/strict_json.h"

namespace tevara {
namespace {

using json = nlohmann::json;

constexpr std::string_view kFileName = "devices.json";
constexpr std::size_t kMaxNameBytes = 256;
constexpr std::size_t kMaxNameCharacters = 64;
constexpr std::size_t kMaxDevices = 64;

Error bad(std::string detail) {
  return fail(Code::unreadable, std::move(detail));
}

constexpr std::string_view kNameRule =
    "a name that is not 1 to 64 characters without spaces at its ends";

// Code points of valid UTF-8 text; nothing for a control character.
std::optional<std::size_t> printable_characters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return std::nullopt;
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

bool is_space_at(std::string_view text, bool front) {
  if (text.empty()) return false;
  const char c = front ? text.front() : text.back();
  if (c == ' ' || c == '\t') return true;
  // U+00A0 (C2 A0) and the other spaces above ASCII: any lead byte of a
  // space-like code point is refused at either end rather than trimmed.
  const std::string_view nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80";
  return front ? (text.starts_with(nbsp) || text.starts_with(ideographic))
               : (text.ends_with(nbsp) || text.ends_with(ideographic));
}

// A name as a page gives it: 1 to 64 printable characters, no spaces at its ends.
bool is_device_name(std::string_view name) {
  const std::optional<std::size_t> characters = printable_characters(name);
  return !name.empty() && name.size() <= kMaxNameBytes && characters &&
         *characters <= kMaxNameCharacters && !is_space_at(name, true) && !is_space_at(name, false);
}

Result<TcpAddress> parse_tcp(std::string_view rest) {
  std::string_view host = rest;
  std::optional<std::string_view> port;
  if (rest.starts_with('[')) {
    const std::size_t end = rest.find(']');
    if (end == std::string_view::npos) return bad("an IPv6 address without its \"]\"");
    host = rest.substr(1, end - 1);
    const std::string_view after = rest.substr(end + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return bad("text after the IPv6 address");
      port = after.substr(1);
    }
    if (host.find(':') == std::string_view::npos) return bad("an IPv6 address without a colon");
    for (const char c : host)
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'))
        return bad("an IPv6 address with the character '" + std::string(1, c) + "'");
  } else {
    if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
    }
    for (const char c : host)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'))
        return bad("a host name with the character '" + std::string(1, c) + "'");
  }
  if (host.empty() || host.size() > 253) return bad("a TCP link without a host");
  TcpAddress address;
  address.host = std::string(host);
  if (port) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
    if (port->empty() || error != std::errc() || end != port->data() + port->size() || value == 0 ||
        value > 65535)
      return bad("a TCP port that is not 1 to 65535");
    address.port = static_cast<std::uint16_t>(value);
  }
  return address;
}

Result<SerialAddress> parse_serial(std::string_view port, const json& entry) {
  if (port.empty()) return bad("a serial link without a port");
  for (const char c : port)
    if (static_cast<unsigned char>(c) < 0x21 || c == 0x7F)
      return bad("a serial port name with a space or control character");
  SerialAddress address;
  address.port = std::string(port);
  if (const auto baud = entry.find("baud"); baud != entry.end()) {
    static constexpr std::uint32_t kRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    if (!baud->is_number_unsigned() || std::find(std::begin(kRates), std::end(kRates),
                                                 baud->get<std::uint64_t>()) == std::end(kRates))
      return bad("a \"baud\" that is not one of 1200 to 115200");
    address.baud = static_cast<std::uint32_t>(baud->get<std::uint64_t>());
  }
  if (const auto framing = entry.find("framing"); framing != entry.end()) {
    const std::string text = framing->is_string() ? framing->get<std::string>() : std::string();
    if (text.size() != 3 || (text[0] != '7' && text[0] != '8') ||
        (text[1] != 'N' && text[1] != 'E' && text[1] != 'O') || (text[2] != '1' && text[2] != '2'))
      return bad("a \"framing\" that is not like \"8N1\" or \"7E1\"");
    address.data_bits = static_cast<std::uint8_t>(text[0] - '0');
    address.parity = text[1] == 'N' ? Parity::none : text[1] == 'E' ? Parity::even : Parity::odd;
    address.stop_bits = static_cast<std::uint8_t>(text[2] - '0');
  }
  return address;
}

}  // namespace

std::string_view kind_word(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::receipt:
      return "receipt";
    case DeviceKind::label:
      return "label";
    case DeviceKind::scale:
      return "scale";
    case DeviceKind::display:
      return "display";
  }
  return "receipt";
}

Result<DeviceAddress> parse_device_link(std::string_view link, const json& entry) {
  if (link.starts_with("tcp://")) {
    Result<TcpAddress> tcp = parse_tcp(link.substr(6));
    if (!tcp) return tcp.error();
    return DeviceAddress(std::move(*tcp));
  }
  if (link.starts_with("serial:")) {
    Result<SerialAddress> serial = parse_serial(link.substr(7), entry);
    if (!serial) return serial.error();
    return DeviceAddress(std::move(*serial));
  }
  if (link.starts_with("usb:")) {
    const std::string_view path = link.substr(4);
    if (!path.starts_with('/')) return bad("a USB link that is not a device path");
    return DeviceAddress(UsbPrinterAddress{std::string(path)});
  }
  if (link.starts_with("spooler:")) {
    const std::string_view queue = link.substr(8);
    if (queue.empty()) return bad("a spooler link without a queue");
    return DeviceAddress(SpoolerAddress{std::string(queue)});
  }
  if (link.starts_with("printer:")) {
    const std::string_view printer = link.substr(8);
    if (!is_device_name(printer)) return bad("a printer link with " + std::string(kNameRule));
    return DeviceAddress(PrinterPortAddress{std::string(printer)});
  }
  return bad("a link that is not tcp://, serial:, usb:, spooler: or printer:");
}

Result<std::vector<DeviceConfig>> parse_devices(std::string_view text) {
  const std::optional<json> root = parse_strict_json(text);
  if (!root || !root->is_object()) return bad("not a JSON object");
  const auto list = root->find("devices");
  if (list == root->end() || !list->is_array()) return bad("no \"devices\" list");
  if (list->size() > kMaxDevices) return bad("more than 64 devices");
  std::vector<DeviceConfig> out;
  std::set<std::string> names;
  bool has_default = false;
  std::size_t index = 0;
  for (const json& entry : *list) {
    ++index;
    const std::string at = "device " + std::to_string(index) + ": ";
    if (!entry.is_object()) return bad(at + "not an object");
    const auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) return bad(at + "no \"name\"");
    DeviceConfig device;
    device.name = name->get<std::string>();
    if (!is_device_name(device.name)) return bad(at + std::string(kNameRule));
    if (!names.insert(device.name).second) return bad(at + "a second device named " + device.name);
    const auto kind = entry.find("kind");
    const std::string kind_text =
        kind != entry.end() && kind->is_string() ? kind->get<std::string>() : "";
    bool known = false;
    for (const DeviceKind k :
         {DeviceKind::receipt, DeviceKind::label, DeviceKind::scale, DeviceKind::display}) {
      if (kind_word(k) == kind_text) {
        device.kind = k;
        known = true;
      }
    }
    if (!known) return bad(at + "no such kind \"" + kind_text + "\"");
    const auto link = entry.find("link");
    if (link == entry.end() || !link->is_string()) return bad(at + "no \"link\"");
    device.link = link->get<std::string>();
    Result<DeviceAddress> address = parse_device_link(device.link, entry);
    if (!address) return bad(at + address.error().detail);
    device.address = std::move(*address);
    const bool serial = std::holds_alternative<SerialAddress>(device.address);
    if (std::holds_alternative<PrinterPortAddress>(device.address) &&
        device.kind != DeviceKind::display)
      return bad(at + "a printer: link is a display's, on a receipt printer's display port");
    if (const auto is_default = entry.find("default"); is_default != entry.end()) {
      if (!is_default->is_boolean()) return bad(at + "a \"default\" that is not true or false");
      device.is_default = is_default->get<bool>();
      if (device.is_default && device.kind != DeviceKind::receipt)
        return bad(at + "only a receipt printer can be the default");
      if (device.is_default && has_default) return bad(at + "a second default printer");
      has_default = has_default || device.is_default;
    }
    for (const auto& [key, value] : entry.items()) {
      if (key == "name" || key == "kind" || key == "link" || key == "default") continue;
      if ((key == "baud" || key == "framing") && serial) continue;
      device.options[key] = value;
    }
    out.push_back(std::move(device));
  }
  // A display's printer, when it is one of the file's devices, is a receipt
  // printer (another name is a queue of the system's spooler).
  index = 0;
  for (const DeviceConfig& device : out) {
    ++index;
    const auto* port = std::get_if<PrinterPortAddress>(&device.address);
    if (!port) continue;
    for (const DeviceConfig& other : out)
      if (other.name == port->printer && other.kind != DeviceKind::receipt)
        return bad("device " + std::to_string(index) + ": the printer of its link, " + other.name +
                   ", is a " + std::string(kind_word(other.kind)) + ", not a receipt printer");
  }
  return out;
}

DevicesRead read_devices(SettingsFiles& files, const std::filesystem::path& config) {
  DevicesRead read;
  const auto take = [&](const std::filesystem::path& path, bool machine) {
    std::optional<std::string> text = files.read_file(path);
    if (!text) return false;
    read.path = path;
    read.machine = machine;
    Result<std::vector<DeviceConfig>> devices = parse_devices(*text);
    if (devices) {
      read.devices = std::move(*devices);
    } else {
      read.unreadable = devices.error().detail;
    }
    return true;
  };
  if (take(config.parent_path() / kFileName, false)) return read;
  const std::filesystem::path relative =
      std::filesystem::path(std::string(manifest().identifier)) / kFileName;
  for (const std::filesystem::path& root : files.machine_config_roots())
    if (take(root / relative, true)) return read;
  return read;
}

}  // namespace tevara
