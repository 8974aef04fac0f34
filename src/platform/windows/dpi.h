// Dots per inch: the process's awareness and the DPI of windows and
// monitors, with the newer functions where the system has them.
#pragma once

#include <windows.h>

#include <string_view>

namespace tevara::platform::windows {

// Logical pixels (96 per inch) to physical pixels at `dpi`, rounded to nearest.
int scale_to_dpi(int logical, unsigned dpi);

// Per-monitor DPI awareness for the process: SetProcessDpiAwarenessContext
// (Windows 10 1703 and later), else SetProcessDpiAwareness (Windows 8.1),
// else SetProcessDPIAware (Windows 7). Returns which one took effect:
// "context-v2", "context", "shcore", "system" or "none".
std::string_view make_process_dpi_aware();

// The DPI of a window (GetDpiForWindow), else of its monitor, else the system's.
unsigned window_dpi(HWND window);
// The DPI of a monitor (GetDpiForMonitor), else the system's.
unsigned monitor_dpi(HMONITOR monitor);

// Per-monitor (v1) awareness: lets the system scale the window's frame too
// (EnableNonClientDpiScaling, Windows 10 1607 and later). Call on WM_NCCREATE.
void enable_non_client_dpi_scaling(HWND window);

}  // namespace tevara::platform::windows
