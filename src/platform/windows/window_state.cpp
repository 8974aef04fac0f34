#include "platform/windows/window_state.h"

#include "lib/manifest.h"
#include "platform/settings_files.h"

namespace tevara::platform::windows {

Result<std::filesystem::path> window_state_path() {
  OsSettingsFiles files;
  auto root = files.config_root();
  if (!root.ok()) return fail(root.error());
  return *root / std::string(manifest().identifier) / std::string(kWindowStateFile);
}

WindowStates load_window_states(const std::filesystem::path& path) {
  OsSettingsFiles files;
  std::optional<std::string> text = files.read_file(path);
  if (!text) return {};
  return parse_window_states(*text).value_or(WindowStates{});
}

Status save_window_states(const std::filesystem::path& path, const WindowStates& states) {
  OsSettingsFiles files;
  if (Status made = files.create_directories(path.parent_path()); !made.ok()) return made;
  std::filesystem::path temp = path;
  temp += ".tmp";
  if (Status written = files.write_file(temp, serialize_window_states(states)); !written.ok()) {
    return written;
  }
  return files.replace_file(temp, path);
}

WindowState capture_window_state(HWND window, bool fullscreen) {
  WindowState state;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (GetWindowPlacement(window, &placement)) {
    const RECT& r = placement.rcNormalPosition;
    state.x = r.left;
    state.y = r.top;
    state.width = r.right - r.left;
    state.height = r.bottom - r.top;
  }
  state.maximized = IsZoomed(window) != FALSE;
  state.visible = IsWindowVisible(window) != FALSE;
  state.decorated = (GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION;
  state.fullscreen = fullscreen;
  return state;
}

void apply_window_state(HWND window, const WindowState& state) {
  LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  LONG_PTR wanted = state.decorated ? (style | WS_CAPTION | WS_THICKFRAME)
                                    : (style & ~static_cast<LONG_PTR>(WS_CAPTION | WS_THICKFRAME));
  if (wanted != style) {
    SetWindowLongPtrW(window, GWL_STYLE, wanted);
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  GetWindowPlacement(window, &placement);
  RECT saved{state.x, state.y, state.x + state.width, state.y + state.height};
  if (state.width > 0 && state.height > 0 &&
      MonitorFromRect(&saved, MONITOR_DEFAULTTONULL) != nullptr) {
    placement.rcNormalPosition = saved;
  }
  placement.flags = 0;
  placement.showCmd = !state.visible ? SW_HIDE : state.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  SetWindowPlacement(window, &placement);
}

}  // namespace tevara::platform::windows
