// The window-state loader: any bytes give a (possibly empty) set of states,
// every state has a usable size, and the written form reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "lib/window_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tevara::WindowStates states = tevara::parse_window_states(text);
  for (const auto& [label, state] : states) {
    if (state.width < 1 || state.height < 1) {
      std::fprintf(stderr, "broken: window %s kept without a size\n", label.c_str());
      std::abort();
    }
  }
  const std::string written = tevara::serialize_window_states(states);
  if (tevara::parse_window_states(written) != states) {
    std::fprintf(stderr, "broken: the written states read differently:\n%s\n", written.c_str());
    std::abort();
  }
  return 0;
}
