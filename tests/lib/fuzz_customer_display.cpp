// The customer's screen's two readers of the shop's input: the path of
// /display/open and the state of /display/state. A path is refused or gives
// an address of the shop's own origin; a state is refused or is ASCII JSON
// that reads back as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/customer_display.h"
#include "lib/url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string origin = "http://localhost:8080";
  if (tevara::Result<std::string> address = tevara::customer_address(text, origin)) {
    const std::optional<tevara::url::Url> parsed = tevara::url::parse(*address);
    if (!parsed || parsed->origin() != origin) {
      std::fprintf(stderr, "broken: %s left the origin\n", address->c_str());
      std::abort();
    }
  }
  if (tevara::Result<std::string> state = tevara::display_state(text)) {
    for (const char c : *state) {
      if (static_cast<unsigned char>(c) > 0x7E || c == '\n') {
        std::fprintf(stderr, "broken: the state is not one line of ASCII\n");
        std::abort();
      }
    }
    if (nlohmann::json::parse(*state) != nlohmann::json::parse(text)) {
      std::fprintf(stderr, "broken: the state reads differently\n");
      std::abort();
    }
  }
  return 0;
}
