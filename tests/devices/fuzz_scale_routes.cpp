// The scales' outside input besides their frames: any devices file's scale
// entries (scale_settings) and any query to the scale rows. The input is a
// devices file, a NUL, then a request: its first byte picks the row, the
// rest is the query string. Every entry is a usable serial scale of a known
// protocol with no other option, or says why not; every answer is JSON with
// the status of its code, and a failure names a code of the table. No port
// is opened: every scale of the bank is listed without its reader.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/query.h"
#include "devices/scale.h"
#include "devices/scale_routes.h"
#include "fuzz_check.h"

namespace {

using namespace tevara;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view file = input.substr(0, nul);
  const std::string_view request =
      nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  std::vector<devices::ScaleSettings> scales;
  if (const Result<std::vector<DeviceConfig>> read = parse_devices(file)) {
    for (const DeviceConfig& device : *read) {
      if (device.kind != DeviceKind::scale) continue;
      devices::ScaleSettings settings = devices::scale_settings(device);
      check(settings.name == device.name, "the entry's name");
      if (settings.unusable.empty()) {
        check(std::holds_alternative<SerialAddress>(device.address), "a usable scale off serial");
        check(devices::scale_protocol(settings.protocol) != nullptr, "a usable unknown protocol");
        check(device.options.size() == 1, "a usable scale with another option");
      }
      // Never opened here.
      settings.unusable = "not opened by the fuzzer";
      scales.push_back(std::move(settings));
    }
  }

  static constexpr const char* kRows[][2] = {
      {"GET", "/scales"}, {"GET", "/scale"}, {"POST", "/scale/zero"}, {"POST", "/scale/tare"}};
  const auto& row = kRows[request.empty() ? 0 : static_cast<std::uint8_t>(request[0]) % 4];
  const Routes routes = devices::scale_routes(std::make_shared<devices::ScaleBank>(scales));
  BridgeRequest asked;
  asked.method = row[0];
  asked.path = row[1];
  asked.query = bridge::parse_query(request.empty() ? request : request.substr(1));
  Routed routed = dispatch(routes, asked);
  const BridgeResponse answer = routed.later ? routed.later(false) : routed.response;
  const nlohmann::json body = nlohmann::json::parse(answer.body, nullptr, false);
  check(body.is_object(), "an answer that is not a JSON object");
  if (body.contains("error")) {
    const std::optional<Code> code = code_named(body.value("code", ""));
    check(code.has_value(), "a code outside the table");
    check(http_status_of(*code) == answer.status, "a status other than the code's");
  } else {
    check(answer.status == 200, "a success that is not 200");
    check(std::string_view(row[1]) == "/scales", "a scale answering without a port");
    check(body["scales"].size() == scales.size(), "a scale left out of the list");
  }
  return 0;
}
