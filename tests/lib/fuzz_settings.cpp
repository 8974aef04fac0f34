// The settings loader: any bytes give a record, and a record written back
// reads as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "lib/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tevara::AppConfig config = tevara::parse_config(text);
  const std::string written = tevara::serialize_config(config);
  if (tevara::parse_config(written) != config) {
    std::fprintf(stderr, "broken: the written record reads differently:\n%s\n", written.c_str());
    std::abort();
  }
  return 0;
}
