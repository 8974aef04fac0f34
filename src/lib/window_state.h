// The saved state of the shell's windows (".window-state.json"): size,
// position, maximized, visible, decorations and fullscreen, by window label;
// for a window put on a monitor of the shop's choosing, that monitor's id.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tevara {

struct WindowState {
  int width = 0;  // inner size in logical pixels
  int height = 0;
  int x = 0;  // outer position on the screen
  int y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  std::string screen;  // the monitor chosen for the window; empty: none chosen
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

using WindowStates = std::map<std::string, WindowState, std::less<>>;

// Anything malformed gives no state; a window entry with a missing or
// mistyped member, or a size below 1, is dropped. "screen" may be absent.
WindowStates parse_window_states(std::string_view text);

std::string serialize_window_states(const WindowStates& states);

}  // namespace tevara
