/*
 * Converts between the logical sizes that are saved and the physical outer sizes that Win32 works
 * with, and moves a window's state in both directions. outer_size is the base: min_track_size adds
 * the frame to a scaled minimum with it, and frame_size obtains the bare frame from an empty
 * client area. capture_window_state subtracts that frame and scales to 96 DPI, and
 * apply_window_state reverses both steps, so the two must change together.
 */
#include "platform/windows/window.h"

#include "platform/windows/dpi.h"
#include "platform/windows/dynamic_symbol.h"
#include "platform/windows/text.h"

namespace tevara::platform::windows {

SIZE outer_size(int client_width, int client_height, DWORD style, DWORD ex_style, unsigned dpi) {
  using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  // Looked up once and kept, since the answer cannot change while the process runs. The fallback
  // below takes no DPI and leaves that argument unused.
  static const auto adjust_for_dpi =
      dynamic_symbol<AdjustForDpi>(L"user32.dll", "AdjustWindowRectExForDpi");
  RECT rect{0, 0, client_width, client_height};
  if (adjust_for_dpi) {
    adjust_for_dpi(&rect, style, FALSE, ex_style, dpi);
  } else {
    AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  }
  // The rectangle grows outwards from the client area, so its left and top turn negative: with 8
  // pixels on each side, 800 becomes -8 to 808, or 816 wide.
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

POINT min_track_size(int min_width, int min_height, DWORD style, DWORD ex_style, unsigned dpi) {
  const SIZE size =
      outer_size(scale_to_dpi(min_width, dpi), scale_to_dpi(min_height, dpi), style, ex_style, dpi);
  return POINT{size.cx, size.cy};
}

POINT centred_origin(const RECT& work_area, SIZE size) {
  // A work area from 0 to 1920 and a width of 800 give 560. A window wider than the area, say
  // 2000, gives -40 and overhangs both sides equally.
  return POINT{work_area.left + (work_area.right - work_area.left - size.cx) / 2,
               work_area.top + (work_area.bottom - work_area.top - size.cy) / 2};
}

namespace {

// The frame around a client area of 0 x 0 for the window's current styles
// and DPI: its width and height.
SIZE frame_size(HWND window) {
  return outer_size(0, 0, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)),
                    static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)), window_dpi(window));
}

}  // namespace

WindowState capture_window_state(HWND window, bool fullscreen) {
  WindowState state;
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  const bool placed = GetWindowPlacement(window, &placement) != FALSE;
  if (placed) {
    const RECT& r = placement.rcNormalPosition;
    const SIZE frame = frame_size(window);
    const int dpi = static_cast<int>(window_dpi(window));
    state.x = r.left;
    state.y = r.top;
    // The frame comes off before scaling because only the client part is logical: at 144 DPI, 1216
    // outside with a frame of 16 gives 1200 * 96 / 144 = 800.
    state.width = MulDiv(r.right - r.left - frame.cx, USER_DEFAULT_SCREEN_DPI, dpi);
    state.height = MulDiv(r.bottom - r.top - frame.cy, USER_DEFAULT_SCREEN_DPI, dpi);
  }
  // A window minimized from the maximized state comes back maximized: it
  // still counts as maximized.
  state.maximized = IsZoomed(window) != FALSE ||
                    (IsIconic(window) && placed && (placement.flags & WPF_RESTORETOMAXIMIZED));
  state.visible = IsWindowVisible(window) != FALSE;
  // WS_CAPTION consists of two bits, one of them WS_BORDER, so both must be set; a plain border
  // alone is no caption.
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
    // Windows keeps using the old frame after a style change until SWP_FRAMECHANGED makes it
    // recalculate.
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  GetWindowPlacement(window, &placement);
  // Measured after the style change, so that the size matches the frame the window has now, with
  // or without a caption.
  const SIZE frame = frame_size(window);
  const unsigned dpi = window_dpi(window);
  const int outer_width = scale_to_dpi(state.width, dpi) + frame.cx;
  const int outer_height = scale_to_dpi(state.height, dpi) + frame.cy;
  RECT saved{state.x, state.y, state.x + outer_width, state.y + outer_height};
  // Any overlap with a monitor is enough. If there is none, or the saved size is empty, the window
  // keeps its present normal position but still gets the saved show state.
  if (state.width > 0 && state.height > 0 &&
      MonitorFromRect(&saved, MONITOR_DEFAULTTONULL) != nullptr) {
    placement.rcNormalPosition = saved;
  }
  placement.flags = 0;
  placement.showCmd = !state.visible ? SW_HIDE : state.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
  SetWindowPlacement(window, &placement);
}

void restore_and_focus(HWND window) {
  if (!window || !IsWindow(window)) return;
  // Restoring only a minimized window matters: SW_RESTORE would also shrink a maximized one to its
  // normal size.
  if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
  // Windows may refuse this to a background process, which is why a later start grants the right
  // before it hands over.
  SetForegroundWindow(window);
  SetFocus(window);
}

HICON load_app_icon() {
  int cx = GetSystemMetrics(SM_CXICON);
  int cy = GetSystemMetrics(SM_CYICON);
  if (cx < 1) cx = 32;
  if (cy < 1) cy = 32;
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kAppIconId),
                                       IMAGE_ICON, cx, cy, LR_DEFAULTCOLOR));
}

int show_message_box(const startup::Dialog& dialog) {
  return MessageBoxW(nullptr, wide(dialog.text).c_str(), wide(startup::kCaption).c_str(),
                     dialog.style);
}

}  // namespace tevara::platform::windows
