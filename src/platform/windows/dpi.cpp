/*
 * DPI queries fall back from the window to its monitor and then to the system, so the caller gets
 * a nonzero value even on failure. Functions that older Windows versions lack are looked up at run
 * time, and a missing one leads to the next step. Awareness has to be set before the process
 * creates windows, as Windows may refuse it later.
 */
#include "platform/windows/dpi.h"

#include <shellscalingapi.h>

#include "platform/windows/dynamic_symbol.h"

namespace tevara::platform::windows {
namespace {

unsigned system_dpi() {
  HDC screen = GetDC(nullptr);
  if (!screen) return USER_DEFAULT_SCREEN_DPI;
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<unsigned>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

}  // namespace

// MulDiv keeps a 64-bit product, so the multiplication cannot overflow: 800 at 144 dpi gives 800 *
// 144 / 96 = 1200.
int scale_to_dpi(int logical, unsigned dpi) {
  return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

std::string_view make_process_dpi_aware() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  if (auto set_context =
          dynamic_symbol<SetContext>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 and _PER_MONITOR_AWARE.
    if (set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)))) return "context-v2";
    if (set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-3)))) return "context";
  }
  using SetAwareness = HRESULT(WINAPI*)(PROCESS_DPI_AWARENESS);
  if (auto set_awareness = dynamic_symbol<SetAwareness>(L"shcore.dll", "SetProcessDpiAwareness")) {
    if (SUCCEEDED(set_awareness(PROCESS_PER_MONITOR_DPI_AWARE))) return "shcore";
  }
  return SetProcessDPIAware() ? "system" : "none";
}

unsigned window_dpi(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  static const auto get_dpi = dynamic_symbol<GetDpi>(L"user32.dll", "GetDpiForWindow");
  if (get_dpi) {
    // GetDpiForWindow returns 0 for an invalid window; the monitor look-up below decides then.
    if (const UINT dpi = get_dpi(window); dpi > 0) return dpi;
  }
  return monitor_dpi(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

unsigned monitor_dpi(HMONITOR monitor) {
  using GetDpi = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
  static const auto get_dpi = dynamic_symbol<GetDpi>(L"shcore.dll", "GetDpiForMonitor");
  UINT x = 0;
  UINT y = 0;
  // The effective DPI is the same on both axes, so x stands for both.
  if (get_dpi && monitor && SUCCEEDED(get_dpi(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x > 0) {
    return x;
  }
  return system_dpi();
}

void enable_non_client_dpi_scaling(HWND window) {
  using EnableScaling = BOOL(WINAPI*)(HWND);
  static const auto enable =
      dynamic_symbol<EnableScaling>(L"user32.dll", "EnableNonClientDpiScaling");
  if (enable) enable(window);
}

}  // namespace tevara::platform::windows
