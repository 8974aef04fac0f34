// The saved state of the shell's windows (".window-state.json" beside
// config.json): per window label its normal size and position, and whether it
// was maximized, visible, decorated and full screen. The platform layer reads
// the live window and applies a saved state; this file only holds the format.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tevara {

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

struct WindowState {
  // The window's outer rectangle when it is neither maximized nor full screen,
  // in physical pixels of the virtual screen.
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

// By window label ("main").
using WindowStates = std::map<std::string, WindowState, std::less<>>;

// {"main":{"width":1280,"height":800,"x":10,"y":20,"maximized":false,
//  "visible":true,"decorated":true,"fullscreen":false}}, two-space indented.
std::string serialize_window_states(const WindowStates& states);

// nullopt for anything but an object of such objects; a window entry with a
// missing or mistyped member, or a size below 1, is dropped alone.
std::optional<WindowStates> parse_window_states(std::string_view text);

}  // namespace tevara
