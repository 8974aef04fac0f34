// Top-level windows: geometry at a DPI, the window state read from and put
// back on a window, focus, the application icon and message boxes.
#pragma once

#include <windows.h>

#include "lib/startup_checks.h"
#include "lib/window_state.h"

namespace tevara::platform::windows {

// The outer window size whose client area is `client_width` x
// `client_height` physical pixels, for a window of these styles at `dpi`
// (AdjustWindowRectExForDpi where the system has it, else AdjustWindowRectEx).
SIZE outer_size(int client_width, int client_height, DWORD style, DWORD ex_style, unsigned dpi);
// The minimum tracking size for WM_GETMINMAXINFO: the logical minimum inner
// size scaled to `dpi`, plus the window frame.
POINT min_track_size(int min_width, int min_height, DWORD style, DWORD ex_style, unsigned dpi);
// The top-left corner that centres a window of `size` in `work_area`.
POINT centred_origin(const RECT& work_area, SIZE size);

// The window's normal placement (GetWindowPlacement): its outer position and
// its inner (client) size in logical pixels (96 per inch); maximized, visible
// and decorated (a caption). Full screen is the window's own mode, given by
// the caller.
WindowState capture_window_state(HWND window, bool fullscreen);

// Puts the saved normal placement back when it lies on a monitor of this
// machine, then shows the window maximized, normal or hidden as saved, with or
// without its caption and frame. Full screen is left to the caller.
void apply_window_state(HWND window, const WindowState& state);

// Takes a window out of the minimized state and brings it to the foreground
// with the keyboard focus: what the running instance does with its "main"
// window when a second start hands over.
void restore_and_focus(HWND window);

// The icon group of the executable's resources.
inline constexpr int kAppIconId = 32512;

// The default window icon: the group 32512 at the system's standard icon size
// (SM_CXICON by SM_CYICON, 32 for a dimension reported below 1); nullptr when
// the executable has no such icon.
HICON load_app_icon();

// MessageBoxW with no owner window and the caption "تيفارا"; the dialog's style
// already holds MB_RIGHT | MB_RTLREADING. Returns the button pressed.
int show_message_box(const startup::Dialog& dialog);

}  // namespace tevara::platform::windows
