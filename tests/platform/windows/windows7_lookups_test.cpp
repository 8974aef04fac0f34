// The Windows 7 branch of every look-up of a function that Windows 7 SP1
// lacks, run under Wine: this test is built with the dpi, window, folder and
// clock code compiled with TEVARA_WINDOWS7_LOOKUPS, which makes those look-ups
// fail as on Windows 7. Each function must then give the answer of the
// Windows 7 API it falls back to.
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>

#include "platform/windows/dpi.h"
#include "platform/windows/dynamic_symbol.h"
#include "platform/windows/known_folders.h"
#include "platform/windows/machine_checks_windows.h"
#include "platform/windows/window.h"

namespace windows = tevara::platform::windows;

namespace {

unsigned device_dpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return static_cast<unsigned>(dpi);
}

TEST(Windows7Lookups, ProcessDpiAwarenessIsTheSystemWide) {
  EXPECT_EQ(windows::make_process_dpi_aware(), "system");
  EXPECT_TRUE(windows::windows7_refused().contains("SetProcessDpiAwarenessContext"));
  EXPECT_TRUE(windows::windows7_refused().contains("SetProcessDpiAwareness"));
}

TEST(Windows7Lookups, DpiComesFromTheScreen) {
  HWND window = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  windows::enable_non_client_dpi_scaling(window);
  EXPECT_EQ(windows::window_dpi(window), device_dpi());
  EXPECT_EQ(windows::monitor_dpi(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY)),
            device_dpi());
  DestroyWindow(window);
  for (const char* name : {"GetDpiForWindow", "GetDpiForMonitor", "EnableNonClientDpiScaling"}) {
    EXPECT_TRUE(windows::windows7_refused().contains(name)) << name;
  }
}

TEST(Windows7Lookups, WindowRectIsAdjustedForTheSystemMetrics) {
  // AdjustWindowRectEx knows no DPI: a frame for 144 dpi is the system's frame.
  RECT expected{0, 0, 800, 600};
  ASSERT_TRUE(AdjustWindowRectEx(&expected, WS_OVERLAPPEDWINDOW, FALSE, 0));
  const SIZE size = windows::outer_size(800, 600, WS_OVERLAPPEDWINDOW, 0, 144);
  EXPECT_EQ(size.cx, expected.right - expected.left);
  EXPECT_EQ(size.cy, expected.bottom - expected.top);
  EXPECT_TRUE(windows::windows7_refused().contains("AdjustWindowRectExForDpi"));
}

TEST(Windows7Lookups, TemporaryFolderFromGetTempPathW) {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  ASSERT_GT(n, 0u);
  const auto folder = windows::temp_folder();
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->wstring(), std::wstring(buffer, n));
  EXPECT_TRUE(windows::windows7_refused().contains("GetTempPath2W"));
}

TEST(Windows7Lookups, ClockFromGetSystemTimeAsFileTime) {
  FILETIME before{};
  GetSystemTimeAsFileTime(&before);
  const std::uint64_t now = windows::system_time_filetime();
  FILETIME after{};
  GetSystemTimeAsFileTime(&after);
  auto value = [](FILETIME t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  EXPECT_GE(now, value(before));
  EXPECT_LE(now, value(after));
  EXPECT_TRUE(windows::windows7_refused().contains("GetSystemTimePreciseAsFileTime"));
}

}  // namespace

// Without AddDllDirectory (Windows 7 SP1 without KB2533623) system DLLs are
// still loaded by their full path in the system folder, with the search that
// starts in the DLL's own folder, never the program's.
TEST(Windows7Lookups, SystemDllsLoadWithoutTheSearchFlags) {
  EXPECT_FALSE(windows::has_search_flags());
  EXPECT_TRUE(windows::windows7_refused().contains("AddDllDirectory"));
  HMODULE version = windows::system_module(L"version.dll");
  ASSERT_NE(version, nullptr);  // a DLL every Windows 7 has
  wchar_t loaded[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(version, loaded, MAX_PATH), 0u);
  wchar_t system[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system, MAX_PATH);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(_wcsnicmp(loaded, system, n), 0);
}
