// The addresses that the settings writer saves: numbered, with a long path so
// that one save is many writes' worth of bytes.
#pragma once

#include <string>

#include "lib/settings.h"

namespace tevara::test {

inline std::string address(unsigned long number) {
  return "https://shop-" + std::to_string(number) + ".example/" + std::string(16000, 'p');
}

// The number in a saved address, 0 when there is none.
inline unsigned long address_number(const AppConfig& config) {
  if (!config.server_url) return 0;
  const std::string& url = *config.server_url;
  constexpr std::string_view kPrefix = "https://shop-";
  if (!url.starts_with(kPrefix)) return 0;
  return std::stoul(url.substr(kPrefix.size()));
}

}  // namespace tevara::test
