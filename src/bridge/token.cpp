#include <array>
#include <cstdint>

#include "bridge/bridge.h"
#include "platform/random.h"

namespace tevara::bridge {

Result<std::string> make_bridge_token() {
  std::array<std::uint8_t, 16> bytes{};
  const Status filled = platform::fill_random(bytes);
  if (!filled.ok()) return filled.error();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(32);
  for (std::uint8_t b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 0x0F];
  }
  return token;
}

}  // namespace tevara::bridge
