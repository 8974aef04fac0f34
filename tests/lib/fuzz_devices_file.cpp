// The devices file: any bytes are devices or unreadable, and devices always
// keep the file's promises: names unique and non-empty, at most one default
// receipt printer, a TCP host without a user, path or port of its own.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>

#include "fuzz_check.h"
#include "lib/devices_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tevara::Result<std::vector<tevara::DeviceConfig>> read = tevara::parse_devices(text);
  if (!read) {
    check(read.code() == tevara::Code::unreadable && !read.error().detail.empty(),
          "a fault without its reason");
    return 0;
  }
  std::set<std::string> names;
  int defaults = 0;
  for (const tevara::DeviceConfig& device : *read) {
    check(!device.name.empty() && device.name.size() <= 256, "a name out of bounds");
    check(names.insert(device.name).second, "two devices of one name");
    defaults += device.is_default ? 1 : 0;
    check(!device.is_default || device.kind == tevara::DeviceKind::receipt,
          "a default non-printer");
    if (const auto* tcp = std::get_if<tevara::TcpAddress>(&device.address)) {
      check(!tcp->host.empty() && tcp->port != 0, "an empty TCP address");
      check(tcp->host.find_first_of("@/?#[] ") == std::string::npos, "a host with a user or path");
    }
    check(device.options.is_object() && !device.options.contains("link"), "options hold the link");
  }
  check(defaults <= 1, "two defaults");
  return 0;
}
