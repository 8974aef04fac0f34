// The window-state file on Windows: ".window-state.json" in the application
// configuration folder (beside config.json), written whole through a
// temporary file; and the live state of a window, read and applied.
#pragma once

#include <windows.h>

#include <filesystem>

#include "lib/result.h"
#include "lib/window_state.h"

namespace tevara::platform::windows {

// <roaming app data>\app.tevara.desktop\.window-state.json
Result<std::filesystem::path> window_state_path();

// A missing or unreadable file means nothing to restore.
WindowStates load_window_states(const std::filesystem::path& path);
Status save_window_states(const std::filesystem::path& path, const WindowStates& states);

// The window's normal placement (GetWindowPlacement): its outer position and
// its inner (client) size in logical pixels (96 per inch); maximized, visible
// and decorated (a caption). Full screen is the window's own mode, given by
// the caller.
WindowState capture_window_state(HWND window, bool fullscreen);

// Puts the saved normal placement back when it lies on a monitor of this
// machine, then shows the window maximized, normal or hidden as saved, with or
// without its caption and frame. Full screen is left to the caller.
void apply_window_state(HWND window, const WindowState& state);

}  // namespace tevara::platform::windows
