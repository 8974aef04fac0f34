// Starts the shell under Wine, where no WebView2 runtime is installed, and
// watches it as a user would: the English runtime dialog appears (read from
// the real dialog window), the user presses OK, no shell window is left, and
// the process ends with status 101 and one "Failed to setup app: " line on
// its standard error stream.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows/webview_support.h"

namespace tevara::platform::win {
namespace {

// Serves as both input and output of one enumeration: process_id must be set before EnumWindows
// starts, since collect uses it as the filter, and the two vectors fill up as windows are visited.
struct Found {
  DWORD process_id;
  std::vector<HWND> dialogs;
  std::vector<HWND> shell_windows;
};

std::wstring class_of(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return name;
}

// The reported length leaves out the terminator, so the buffer gets one more character. For "OK"
// the length is 2, the buffer holds 3, GetWindowTextW returns 2 and the resize drops the null.
std::wstring text_of(HWND hwnd) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

BOOL CALLBACK collect(HWND hwnd, LPARAM param) {
  auto* found = reinterpret_cast<Found*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd, &owner);
  if (owner != found->process_id) return TRUE;
  // "#32770" is the system's window class for dialogs. Dialogs count only once visible, while a
  // shell window below counts even when hidden, so one that was created but never shown is still
  // noticed.
  if (class_of(hwnd) == L"#32770" && IsWindowVisible(hwnd)) found->dialogs.push_back(hwnd);
  if (class_of(hwnd) == L"TevaraWebViewWindow") found->shell_windows.push_back(hwnd);
  return TRUE;
}

BOOL CALLBACK static_texts(HWND hwnd, LPARAM param) {
  if (class_of(hwnd) == L"Static") {
    std::wstring text = text_of(hwnd);
    if (!text.empty()) reinterpret_cast<std::vector<std::wstring>*>(param)->push_back(text);
  }
  return TRUE;
}

Found windows_of(DWORD process_id) {
  Found found{process_id, {}, {}};
  EnumWindows(&collect, reinterpret_cast<LPARAM>(&found));
  return found;
}

// The defaults are also the result when the pipe or the process can't be created; dialog_seen then
// stays false and the test stops at its first assertion.
struct Outcome {
  bool dialog_seen = false;
  std::wstring caption;
  std::vector<std::wstring> texts;
  bool shell_window_seen = false;
  DWORD exit_status = 0;
  std::string standard_error;
};

Outcome start_without_runtime(const std::wstring& program) {
  Outcome outcome;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return outcome;
  // Both pipe ends were created inheritable; this takes the read end back, so the child gets just
  // the write end.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = write_end;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it needs a mutable buffer. The quotes keep
  // a path with spaces together as one argument.
  std::wstring command_line = L"\"" + program + L"\"";
  const BOOL started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                      0, nullptr, nullptr, &startup, &process);
  // The child has its own copy by now. If this one stayed open, the pipe would never break and the
  // ReadFile loop below would wait forever after the child's exit.
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    ADD_FAILURE() << "could not start the shell: error " << GetLastError();
    return outcome;
  }
  // Watch for the dialog until the process ends; press OK when it shows.
  while (WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT) {
    Found found = windows_of(process.dwProcessId);
    if (!found.shell_windows.empty()) outcome.shell_window_seen = true;
    // The dialog is read and answered once, but later rounds still look for shell windows, which
    // covers the time after OK.
    if (found.dialogs.empty() || outcome.dialog_seen) continue;
    HWND dialog = found.dialogs.front();
    outcome.dialog_seen = true;
    outcome.caption = text_of(dialog);
    EnumChildWindows(dialog, &static_texts, reinterpret_cast<LPARAM>(&outcome.texts));
    // Posted last, because the caption and texts can't be read once the dialog closes. Posting
    // returns without waiting for the other process to handle the click.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  }
  GetExitCodeProcess(process.hProcess, &outcome.exit_status);
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(read_end, chunk, sizeof chunk, &got, nullptr) && got > 0) {
    outcome.standard_error.append(chunk, got);
  }
  CloseHandle(read_end);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return outcome;
}

class MissingRuntime : public ::testing::TestWithParam<const char*> {};

// The build's paths are host paths; Wine shows the host's root as drive Z:.
std::wstring windows_path(std::string path) {
  // For example, "/build/shell.exe" turns into "Z:/build/shell.exe" and then "Z:\build\shell.exe";
  // a path without a leading slash only has its slashes changed.
  if (path.starts_with("/")) path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return widen(path);
}

TEST_P(MissingRuntime, DialogThenSetupFailureWithStatus101) {
  const Outcome outcome = start_without_runtime(windows_path(GetParam()));
  ASSERT_TRUE(outcome.dialog_seen) << "no dialog; standard error: " << outcome.standard_error;
  EXPECT_EQ(outcome.caption, kMissingRuntimeCaption);
  EXPECT_THAT(outcome.texts, ::testing::Contains(missing_runtime_message()));
  EXPECT_FALSE(outcome.shell_window_seen);
  EXPECT_EQ(outcome.exit_status, 101u);
  EXPECT_THAT(outcome.standard_error, ::testing::StartsWith("Failed to setup app: "));
  EXPECT_THAT(outcome.standard_error, ::testing::HasSubstr("WebView2 runtime was not found"));
  // One line only.
  EXPECT_EQ(outcome.standard_error.find('\n'), outcome.standard_error.size() - 1);
}

INSTANTIATE_TEST_SUITE_P(Programs, MissingRuntime,
                         ::testing::Values(TEVARA_SHELL_PROGRAMS));

}  // namespace
}  // namespace tevara::platform::win
