// The pole display's golden cases (pole_cases.h) as JSON, for the tests
// that send them through the bridge from outside (pole_bridge_test.mjs):
//
//   [{"name":"escpos_864_total","options":{"command_set":"escpos",
//     "code_page":864,"through_printer":false},"lines":["...","..."],
//     "bytes":"1F 01 ...","screen":["<20 cells>","<20 cells>"]},...]
//
// "bytes" are the frame's bytes in hex; "screen" each row of the display as
// its 20 cells, the characters the simulated display shows.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "pole_cases.h"

int main() {
  using namespace tevara::devices::testing;
  nlohmann::json out = nlohmann::json::array();
  for (const PoleCase& c : pole_cases()) {
    std::string hex;
    char byte[4];
    for (std::uint8_t b : hex_bytes(c.bytes)) {
      std::snprintf(byte, sizeof byte, "%02X ", b);
      hex += byte;
    }
    if (!hex.empty()) hex.pop_back();
    nlohmann::json screen = nlohmann::json::array();
    for (const std::string& row : c.screen) screen.push_back(utf8(screen_row(row, 20)));
    out.push_back({{"name", c.name},
                   {"options",
                    {{"command_set", c.options.command_set},
                     {"code_page", c.options.code_page},
                     {"through_printer", c.options.through_printer}}},
                   {"lines", c.lines},
                   {"bytes", hex},
                   {"screen", screen}});
  }
  std::fputs(out.dump(2).c_str(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
