// Single instance and window state on Windows, under Wine: a second process
// of this test hands over to the first through the hidden window.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "lib/window_state.h"
#include "platform/shell_core.h"
#include "platform/single_instance.h"
#include "platform/windows/known_folders.h"
#include "platform/windows/single_instance.h"
#include "platform/windows/text.h"
#include "platform/windows/window.h"

namespace tevara {
namespace {

namespace fs = std::filesystem;
using namespace platform::windows;

std::string test_identifier() {
  return "test.tevara.instance." + std::to_string(GetCurrentProcessId());
}

// Runs this test program again with one test selected; pumps this thread's
// messages while it runs (the hand-over window lives on this thread).
DWORD run_child(const std::wstring& filter, const std::wstring& identifier,
                const std::wstring& expect, const fs::path& folder,
                const std::wstring& extra_args) {
  SetEnvironmentVariableW(L"TEVARA_INSTANCE_CHILD", identifier.c_str());
  SetEnvironmentVariableW(L"TEVARA_INSTANCE_EXPECT", expect.c_str());
  std::wstring command =
      L"\"" + executable_path()->wstring() + L"\" --gtest_filter=" + filter + L" " + extra_args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           folder.c_str(), &si, &pi);
  SetEnvironmentVariableW(L"TEVARA_INSTANCE_CHILD", nullptr);
  SetEnvironmentVariableW(L"TEVARA_INSTANCE_EXPECT", nullptr);
  if (!ok) return 1000;
  // Bounded: at most 60 s.
  for (int i = 0; i < 600; ++i) {
    DWORD r = MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 100, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) break;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  DWORD code = 1001;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return code;
}

// The second start, run as a child process by the tests below.
TEST(SingleInstance, SecondStart) {
  auto identifier = environment_variable(L"TEVARA_INSTANCE_CHILD");
  if (!identifier) GTEST_SKIP() << "runs as the second process of the tests below";
  std::wstring expect = *environment_variable(L"TEVARA_INSTANCE_EXPECT");
  auto instance = platform::SingleInstance::acquire(narrow(*identifier), {});
  ASSERT_TRUE(instance.ok()) << instance.error().text();
  using Role = platform::SingleInstance::Role;
  const Role role = (*instance)->role();
  if (expect == L"handed_over") {
    EXPECT_EQ(role, Role::kHandedOver);
  } else if (expect == L"not_answering") {
    EXPECT_EQ(role, Role::kNotAnswering);
  } else {
    EXPECT_EQ(role, Role::kAlone);
  }
  // A later start makes no hand-over window of its own: any window of the
  // class is the running instance's.
  HWND found = FindWindowW(handover_window_class(narrow(*identifier)).c_str(), nullptr);
  DWORD owner = 0;
  if (found) GetWindowThreadProcessId(found, &owner);
  EXPECT_NE(owner, GetCurrentProcessId());
}

HWND make_main_window() {
  static bool registered = false;
  if (!registered) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TevaraTestMain";
    RegisterClassW(&wc);
    registered = true;
  }
  return CreateWindowExW(0, L"TevaraTestMain", L"main", WS_OVERLAPPEDWINDOW, 100, 80, 640, 480,
                         nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

TEST(SingleInstance, SecondStartHandsOverAndMainComesBack) {
  if (environment_variable(L"TEVARA_INSTANCE_CHILD")) GTEST_SKIP();
  const std::string identifier = test_identifier();
  HWND main = make_main_window();
  ASSERT_NE(main, nullptr);
  ShowWindow(main, SW_SHOWMINIMIZED);
  ASSERT_TRUE(IsIconic(main));

  auto first = platform::SingleInstance::acquire(identifier, {});
  ASSERT_TRUE(first.ok()) << first.error().text();
  ASSERT_EQ((*first)->role(), platform::SingleInstance::Role::kFirst);
  int handovers = 0;
  (*first)->on_handover([&] {
    ++handovers;
    restore_and_focus(main);
  });
  HWND found = FindWindowW(handover_window_class(identifier).c_str(), nullptr);
  ASSERT_NE(found, nullptr);
  EXPECT_FALSE(IsWindowVisible(found));

  DWORD code = run_child(L"SingleInstance.SecondStart", wide(identifier), L"handed_over",
                         *temp_folder(), L"");
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(handovers, 1);
  EXPECT_FALSE(IsIconic(main));
  EXPECT_TRUE(IsWindowVisible(main));
  EXPECT_EQ(GetForegroundWindow(), main);
  DestroyWindow(main);
  first.value().reset();
  EXPECT_EQ(FindWindowW(handover_window_class(identifier).c_str(), nullptr), nullptr);
}

// A stand-in for a first instance: the registration, and a hand-over window
// on a thread of its own that either takes every hand-over (recording its
// data) or never looks at its messages (a running instance that hangs).
class StandInInstance {
 public:
  StandInInstance(const std::string& identifier, bool answers)
      : identifier_(identifier),
        mutex_(CreateMutexW(nullptr, FALSE, single_instance_mutex_name(identifier).c_str())),
        ready_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = std::thread([this, answers] { run(answers); });
    WaitForSingleObject(ready_, 10000);
  }
  ~StandInInstance() {
    SetEvent(stop_);
    if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
    CloseHandle(stop_);
    CloseHandle(ready_);
    CloseHandle(mutex_);
  }
  HWND window() const { return window_; }
  std::vector<Handover> received;

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_COPYDATA) {
      auto* self = reinterpret_cast<StandInInstance*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      if (self && data && data->dwData == kHandoverTag) {
        self->received.push_back(decode_handover(std::wstring_view(
            static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t))));
        return TRUE;
      }
    }
    if (msg == WM_CLOSE) {
      DestroyWindow(hwnd);
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  }

  void run(bool answers) {
    const std::wstring name = handover_window_class(identifier_);
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = name.c_str();
    RegisterClassW(&wc);
    window_ = CreateWindowExW(WS_EX_TOOLWINDOW, name.c_str(), name.c_str(), WS_POPUP, 0, 0, 0, 0,
                              nullptr, nullptr, wc.hInstance, nullptr);
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetEvent(ready_);
    if (answers) {
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    } else {
      WaitForSingleObject(stop_, INFINITE);  // hangs: no message is looked at
      DestroyWindow(window_);
    }
    UnregisterClassW(name.c_str(), wc.hInstance);
  }

  std::string identifier_;
  HANDLE mutex_;
  HANDLE ready_;
  HANDLE stop_;
  HWND window_ = nullptr;
  std::thread thread_;
};

// What a later start hands over: its working folder and every argument.
TEST(SingleInstance, SecondStartSendsItsFolderAndArguments) {
  if (environment_variable(L"TEVARA_INSTANCE_CHILD")) GTEST_SKIP();
  const std::string identifier = test_identifier() + ".payload";
  StandInInstance first(identifier, /*answers=*/true);
  ASSERT_NE(first.window(), nullptr);
  fs::path folder = *temp_folder();
  DWORD code = run_child(L"SingleInstance.SecondStart", wide(identifier), L"handed_over", folder,
                         L"--mode \"two words\" \xE4");
  EXPECT_EQ(code, 0u);
  ASSERT_EQ(first.received.size(), 1u);
  std::wstring expected_folder = folder.wstring();
  while (expected_folder.size() > 3 && expected_folder.back() == L'\\') expected_folder.pop_back();
  EXPECT_EQ(first.received[0].working_folder, expected_folder);
  EXPECT_THAT(first.received[0].arguments,
              ::testing::IsSupersetOf(
                  {std::wstring(L"--mode"), std::wstring(L"two words"), std::wstring(L"\xE4")}));
}

// A running instance that takes no hand-over within 10 s: the later start
// reports it, so that the shell can say so.
TEST(SingleInstance, RunningInstanceThatDoesNotAnswer) {
  if (environment_variable(L"TEVARA_INSTANCE_CHILD")) GTEST_SKIP();
  const std::string identifier = test_identifier() + ".hung";
  StandInInstance first(identifier, /*answers=*/false);
  ASSERT_NE(first.window(), nullptr);
  const DWORD started = GetTickCount();
  DWORD code = run_child(L"SingleInstance.SecondStart", wide(identifier), L"not_answering",
                         *temp_folder(), L"");
  EXPECT_EQ(code, 0u);
  EXPECT_GE(GetTickCount() - started, static_cast<DWORD>(platform::kHandoverTimeoutMs - 500));
}

TEST(SingleInstance, RegistrationWithoutWindowRunsAlone) {
  if (environment_variable(L"TEVARA_INSTANCE_CHILD")) GTEST_SKIP();
  const std::string identifier = test_identifier() + ".nowindow";
  HANDLE mutex = CreateMutexW(nullptr, FALSE, single_instance_mutex_name(identifier).c_str());
  ASSERT_NE(mutex, nullptr);
  DWORD code =
      run_child(L"SingleInstance.SecondStart", wide(identifier), L"alone", *temp_folder(), L"");
  EXPECT_EQ(code, 0u);
  CloseHandle(mutex);
}

TEST(SingleInstance, NamesAndPayload) {
  EXPECT_EQ(single_instance_mutex_name("app.tevara.desktop"),
            L"Local\\app.tevara.desktop.single-instance");
  EXPECT_EQ(handover_window_class("app.tevara.desktop"), L"app.tevara.desktop.handover");
  Handover h{L"C:\\Users\\x", {L"a.exe", L"", L"\x062A\x064A"}};
  Handover back = decode_handover(encode_handover(h));
  EXPECT_EQ(back.working_folder, h.working_folder);
  EXPECT_EQ(back.arguments, h.arguments);
}

TEST(WindowStateFile, CaptureSaveLoadApply) {
  if (environment_variable(L"TEVARA_INSTANCE_CHILD")) GTEST_SKIP();
  HWND window = make_main_window();
  ASSERT_NE(window, nullptr);
  ShowWindow(window, SW_SHOWNORMAL);
  SetWindowPos(window, nullptr, 150, 120, 700, 500, SWP_NOZORDER);
  RECT client{};
  GetClientRect(window, &client);
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  ShowWindow(window, SW_SHOWMAXIMIZED);
  WindowState captured = capture_window_state(window, false);
  // Inner size in logical pixels, outer position.
  WindowState expected;
  expected.width = MulDiv(client.right, 96, dpi);
  expected.height = MulDiv(client.bottom, 96, dpi);
  expected.x = 150;
  expected.y = 120;
  expected.maximized = true;
  EXPECT_EQ(captured, expected);
  EXPECT_LT(captured.width, 700);
  // Minimized from the maximized state: still maximized, same placement.
  ShowWindow(window, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(window));
  EXPECT_EQ(capture_window_state(window, false), expected);
  ShowWindow(window, SW_RESTORE);
  EXPECT_TRUE(IsZoomed(window));

  // The file in a folder whose name is not ASCII, as the shell's state folder
  // (UTF-8) may be.
  const fs::path folder =
      *temp_folder() / (L"tevara-ws-\x062A-" + std::to_wstring(GetCurrentProcessId()));
  const fs::path file = folder / ".window-state.json";
  {
    platform::WindowStateFile states(narrow(folder.wstring()));
    EXPECT_TRUE(states.states().empty());
    states.remember("main", captured);
    states.save();
  }
  ASSERT_TRUE(fs::is_regular_file(file));
  WindowStates loaded = platform::WindowStateFile(narrow(folder.wstring())).states();
  ASSERT_EQ(loaded.count("main"), 1u);
  EXPECT_EQ(loaded["main"], captured);
  DestroyWindow(window);

  // A new window gets the saved state back.
  HWND again = make_main_window();
  apply_window_state(again, loaded["main"]);
  EXPECT_TRUE(IsZoomed(again));
  EXPECT_TRUE(IsWindowVisible(again));
  ShowWindow(again, SW_RESTORE);
  RECT r{};
  GetWindowRect(again, &r);
  EXPECT_EQ(r.left, 150);
  EXPECT_EQ(r.top, 120);
  EXPECT_EQ(r.right - r.left, 700);
  EXPECT_EQ(r.bottom - r.top, 500);

  // Undecorated and normal; a rectangle off every monitor keeps the current one.
  WindowState off_screen;
  off_screen.x = -50000;
  off_screen.y = -50000;
  off_screen.width = 300;
  off_screen.height = 200;
  off_screen.decorated = false;
  apply_window_state(again, off_screen);
  EXPECT_FALSE(IsZoomed(again));
  EXPECT_EQ(GetWindowLongPtrW(again, GWL_STYLE) & WS_CAPTION, 0);
  WindowState now = capture_window_state(again, true);
  EXPECT_FALSE(now.decorated);
  EXPECT_TRUE(now.fullscreen);
  EXPECT_EQ(now.x, 150);
  DestroyWindow(again);

  // Missing or broken files restore nothing.
  EXPECT_TRUE(platform::WindowStateFile(narrow((folder / "missing").wstring())).states().empty());
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD n = 0;
  WriteFile(h, "{broken", 7, &n, nullptr);
  CloseHandle(h);
  EXPECT_TRUE(platform::WindowStateFile(narrow(folder.wstring())).states().empty());
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace
}  // namespace tevara
