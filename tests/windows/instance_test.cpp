// Single instance and window state on Windows, under Wine: a second process
// of this test hands over to the first through the hidden window.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "lib/window_state.h"
#include "platform/windows/single_instance.h"
#include "platform/windows/win_util.h"
#include "platform/windows/window_state.h"

namespace tevara {
namespace {

namespace fs = std::filesystem;
using namespace platform::windows;

// The process id keeps parallel runs apart. A child would compute a different name, so it receives
// the parent's identifier through the environment instead.
std::string test_identifier() {
  return "test.tevara.instance." + std::to_string(GetCurrentProcessId());
}

// Runs this test program again with one test selected; pumps this thread's
// messages while it runs (the hand-over window lives on this thread).
DWORD run_child(const std::wstring& filter, const std::wstring& identifier,
                const std::wstring& expect, const fs::path& folder,
                const std::wstring& extra_args) {
  // The child inherits this process's environment, so the variables must be set before
  // CreateProcessW. They are removed right after it, because the other tests here skip themselves
  // while TEVARA_INSTANCE_CHILD is set.
  SetEnvironmentVariableW(L"TEVARA_INSTANCE_CHILD", identifier.c_str());
  SetEnvironmentVariableW(L"TEVARA_INSTANCE_EXPECT", expect.c_str());
  std::wstring command =
      L"\"" + executable_path()->wstring() + L"\" --gtest_filter=" + filter + L" " + extra_args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // With no program name given, the quoted first token of the command line selects the executable.
  // The folder becomes the child's working directory, which the hand-over test later expects to
  // receive.
  BOOL ok = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           folder.c_str(), &si, &pi);
  SetEnvironmentVariableW(L"TEVARA_INSTANCE_CHILD", nullptr);
  SetEnvironmentVariableW(L"TEVARA_INSTANCE_EXPECT", nullptr);
  // 1000 means the child never started and 1001 that its exit code couldn't be read. A child still
  // running after the loop gives 259 (STILL_ACTIVE), so none of these pass for the 0 the callers
  // expect.
  if (!ok) return 1000;
  // Bounded: at most 60 s.
  for (int i = 0; i < 600; ++i) {
    // WAIT_OBJECT_0 means the child has ended; a waiting message gives WAIT_OBJECT_0 + 1 and also
    // uses up a round, so the limit can be reached sooner than the full time.
    DWORD r = MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 100, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) break;
    MSG msg;
    // The queue is emptied completely, since the next wait wakes only for messages that arrive
    // after this check. PeekMessageW also delivers messages sent directly from other processes to
    // this thread's windows.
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
  // Dereferenced without a check because run_child sets both variables together. A failed
  // expectation below makes this process exit with a nonzero code, and that is how the parent
  // learns of it.
  std::wstring expect = *environment_variable(L"TEVARA_INSTANCE_EXPECT");
  SingleInstance instance(narrow(*identifier), [](const Handover&) {});
  auto role = instance.start();
  ASSERT_TRUE(role.ok()) << role.error();
  if (expect == L"handed_over") {
    EXPECT_EQ(*role, SingleInstance::Role::kHandedOver);
  } else {
    EXPECT_EQ(*role, SingleInstance::Role::kAlone);
  }
  EXPECT_EQ(instance.handover_window(), nullptr);
}

// Each call creates a new window that the caller must destroy, but the class is registered once
// per process because registering the same name again fails. The window starts hidden, as the
// style lacks WS_VISIBLE.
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

  std::vector<Handover> received;
  // The callback refers to received and main, so both are declared before the instance and outlive
  // it. It is expected to run while run_child pumps messages, hence the check of received straight
  // after that call.
  SingleInstance first(identifier, [&](const Handover& h) {
    received.push_back(h);
    restore_and_focus(main);
  });
  auto role = first.start();
  ASSERT_TRUE(role.ok()) << role.error();
  ASSERT_EQ(*role, SingleInstance::Role::kFirst);
  HWND found = FindWindowW(handover_window_class(identifier).c_str(), nullptr);
  EXPECT_EQ(found, first.handover_window());
  EXPECT_FALSE(IsWindowVisible(found));

  fs::path folder = *temp_folder();
  // The arguments cover a plain switch, a quoted value that must arrive as one argument, and a
  // character outside ASCII.
  DWORD code = run_child(L"SingleInstance.SecondStart", wide(identifier), L"handed_over", folder,
                         L"--mode \"two words\" \xE4");
  EXPECT_EQ(code, 0u);
  ASSERT_EQ(received.size(), 1u);
  // The temporary folder may end in a backslash, which the received folder is expected not to
  // have: "C:\Temp\" becomes "C:\Temp". The length limit of 3 leaves a drive root such as "C:\"
  // intact.
  std::wstring expected_folder = folder.wstring();
  while (expected_folder.size() > 3 && expected_folder.back() == L'\\') expected_folder.pop_back();
  EXPECT_EQ(received[0].working_folder, expected_folder);
  // A superset is enough, because the child's command line also carries the test filter.
  EXPECT_THAT(received[0].arguments,
              ::testing::IsSupersetOf(
                  {std::wstring(L"--mode"), std::wstring(L"two words"), std::wstring(L"\xE4")}));
  EXPECT_FALSE(IsIconic(main));
  EXPECT_TRUE(IsWindowVisible(main));
  EXPECT_EQ(GetForegroundWindow(), main);
  DestroyWindow(main);
}

TEST(SingleInstance, RegistrationWithoutWindowRunsAlone) {
  if (environment_variable(L"TEVARA_INSTANCE_CHILD")) GTEST_SKIP();
  const std::string identifier = test_identifier() + ".nowindow";
  // The mutex exists but no hand-over window does, so the second start finds a registration with
  // nobody to hand over to. The handle stays open until the child has ended, as the name
  // disappears with its last handle.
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
  // The empty argument in the middle must survive the round trip; an encoding that treats an empty
  // string as the end of the list would lose it and what follows.
  Handover h{L"C:\\Users\\x", {L"a.exe", L"", L"\x062A\x064A"}};
  Handover back = decode_handover(encode_handover(h));
  EXPECT_EQ(back.working_folder, h.working_folder);
  EXPECT_EQ(back.arguments, h.arguments);
}

TEST(WindowStateFile, BesideTheSettings) {
  if (environment_variable(L"TEVARA_INSTANCE_CHILD")) GTEST_SKIP();
  auto path = window_state_path();
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(path->filename(), ".window-state.json");
  EXPECT_EQ(path->parent_path().filename(), "app.tevara.desktop");
  EXPECT_THAT(narrow(path->parent_path().parent_path().wstring()),
              ::testing::EndsWith("AppData\\Roaming"));
}

TEST(WindowStateFile, CaptureSaveLoadApply) {
  if (environment_variable(L"TEVARA_INSTANCE_CHILD")) GTEST_SKIP();
  HWND window = make_main_window();
  ASSERT_NE(window, nullptr);
  ShowWindow(window, SW_SHOWNORMAL);
  // The placement is set and the client area measured while the window is in its normal state.
  // Once maximized, GetClientRect would report the enlarged area, whereas the capture must still
  // report these normal values.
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
  // 96 dpi is the logical scale: at 120 dpi a client width of 1000 pixels is stored as 800, and at
  // 96 dpi the number stays the same.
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

  // The folder named after the process id isn't created here, so saving has to create it. It also
  // keeps parallel runs from sharing a file.
  fs::path file = *temp_folder() / ("tevara-ws-" + std::to_string(GetCurrentProcessId())) /
                  ".window-state.json";
  ASSERT_TRUE(save_window_states(file, {{"main", captured}}).ok());
  WindowStates loaded = load_window_states(file);
  ASSERT_EQ(loaded.count("main"), 1u);
  EXPECT_EQ(loaded["main"], captured);
  DestroyWindow(window);

  // A new window gets the saved state back.
  HWND again = make_main_window();
  apply_window_state(again, loaded["main"]);
  EXPECT_TRUE(IsZoomed(again));
  EXPECT_TRUE(IsWindowVisible(again));
  // Leaving the maximized state reveals the normal rectangle. Getting 700 by 500 back shows that
  // the saved inner size was turned into an outer size again, with the frame added.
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
  // Nothing here made the window full screen, so the flag checked below comes from the second
  // argument. An x of 150 shows that the off-screen position was ignored.
  WindowState now = capture_window_state(again, true);
  EXPECT_FALSE(now.decorated);
  EXPECT_TRUE(now.fullscreen);
  EXPECT_EQ(now.x, 150);
  DestroyWindow(again);

  // Missing or broken files restore nothing.
  EXPECT_TRUE(load_window_states(file.parent_path() / "missing.json").empty());
  // CREATE_ALWAYS empties the file saved earlier, so these 7 bytes are its whole content and can't
  // parse as JSON.
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD n = 0;
  WriteFile(h, "{broken", 7, &n, nullptr);
  CloseHandle(h);
  EXPECT_TRUE(load_window_states(file).empty());
  std::error_code ec;
  fs::remove_all(file.parent_path(), ec);
}

}  // namespace
}  // namespace tevara
