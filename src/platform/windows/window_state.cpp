/*
 * Keeps window states in a JSON file under the application's settings folder, and reads them from
 * and puts them back on live windows. window_state_path names the file, while load_window_states
 * and save_window_states move the whole set of states through it. capture_window_state and
 * apply_window_state handle one window and never touch the file, so a caller has to join the two
 * halves. Sizes are held as client pixels at 96 DPI, positions as the window reports them.
 */
#include "platform/windows/window_state.h"

#include "lib/manifest.h"
#include "platform/settings_files.h"
#include "platform/windows/win_util.h"

namespace tevara::platform::windows {

Result<std::filesystem::path> window_state_path() {
  OsSettingsFiles files;
  auto root = files.config_root();
  if (!root.ok()) return fail(root.error());
  return *root / std::string(manifest().identifier) / ".window-state.json";
}

WindowStates load_window_states(const std::filesystem::path& path) {
  OsSettingsFiles files;
  std::optional<std::string> text = files.read_file(path);
  // A file that cannot be read, as on a first start, counts as no saved states and not as an
  // error.
  if (!text) return {};
  return parse_window_states(*text);
}

Status save_window_states(const std::filesystem::path& path, const WindowStates& states) {
  OsSettingsFiles files;
  if (Status made = files.create_directories(path.parent_path()); !made.ok()) return made;
  std::filesystem::path temp = path;
  // The new text goes to .window-state.json.tmp in the same folder and only then takes the real
  // name, so a failed write leaves the previous states in place.
  temp += ".tmp";
  if (Status written = files.write_file(temp, serialize_window_states(states)); !written.ok()) {
    return written;
  }
  return files.replace_file(temp, path);
}

namespace {

// Dots per inch of the window: GetDpiForWindow where the system has it
// (Windows 10 1607 and later), else the system's.
int window_dpi(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  // A null result is kept as well, so on a system without the function each call goes straight to
  // the screen's value.
  static const GetDpiForWindowFn get_dpi =
      module_function<GetDpiForWindowFn>(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow");
  if (get_dpi) {
    // GetDpiForWindow returns 0 for an invalid window, which falls through to the screen's value.
    if (UINT dpi = get_dpi(window)) return static_cast<int>(dpi);
  }
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  // The result is used as a divisor when sizes are scaled, so it must not be 0.
  return dpi > 0 ? dpi : 96;
}

// The frame around the client area for the window's current styles.
RECT frame_insets(HWND window) {
  // Starting from an empty client area leaves just the frame: edges of -8 and 8 mean 16 pixels of
  // width in total.
  RECT frame{0, 0, 0, 0};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)),
                     GetMenu(window) != nullptr,
                     static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
  return frame;  // left and top negative
}

}  // namespace

WindowState capture_window_state(HWND window, bool fullscreen) {
  WindowState state;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  const bool placed = GetWindowPlacement(window, &placement) != FALSE;
  // If the placement cannot be read, position and size keep the defaults of WindowState, while the
  // flags below are still filled in.
  if (placed) {
    const RECT& r = placement.rcNormalPosition;
    const RECT frame = frame_insets(window);
    const int dpi = window_dpi(window);
    state.x = r.left;
    state.y = r.top;
    state.width = MulDiv(r.right - r.left - (frame.right - frame.left), 96, dpi);
    state.height = MulDiv(r.bottom - r.top - (frame.bottom - frame.top), 96, dpi);
  }
  // A window minimized from the maximized state comes back maximized: it
  // still counts as maximized.
  state.maximized = IsZoomed(window) != FALSE ||
                    (IsIconic(window) && placed && (placement.flags & WPF_RESTORETOMAXIMIZED));
  // A minimized window still counts as visible here, as minimizing does not clear WS_VISIBLE.
  state.visible = IsWindowVisible(window) != FALSE;
  state.decorated = (GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION;
  state.fullscreen = fullscreen;
  return state;
}

void apply_window_state(HWND window, const WindowState& state) {
  LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  // The resizable border goes and comes together with the caption; the other style bits are kept.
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
  const RECT frame = frame_insets(window);
  const int dpi = window_dpi(window);
  // Only the client width scales, and the frame is added in physical pixels: 800 at 120 DPI gives
  // 1000, plus a frame of 16 makes 1016.
  const int outer_width = MulDiv(state.width, dpi, 96) + (frame.right - frame.left);
  const int outer_height = MulDiv(state.height, dpi, 96) + (frame.bottom - frame.top);
  RECT saved{state.x, state.y, state.x + outer_width, state.y + outer_height};
  if (state.width > 0 && state.height > 0 &&
      MonitorFromRect(&saved, MONITOR_DEFAULTTONULL) != nullptr) {
    placement.rcNormalPosition = saved;
  }
  // Clears flags read from the window, such as restore-to-maximized, so that only the saved state
  // decides.
  placement.flags = 0;
  // Hidden wins over maximized: a window saved as both stays hidden and is not shown maximized.
  placement.showCmd = !state.visible ? SW_HIDE : state.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  SetWindowPlacement(window, &placement);
}

}  // namespace tevara::platform::windows
