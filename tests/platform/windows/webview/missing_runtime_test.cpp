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

#include "platform/windows/text.h"
#include "platform/windows/webview_support.h"

namespace tevara::platform::windows {
namespace {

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

std::wstring text_of(HWND hwnd) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

BOOL CALLBACK collect(HWND hwnd, LPARAM param) {
  auto* found = reinterpret_cast<Found*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd, &owner);
  if (owner != found->process_id) return TRUE;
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

struct Outcome {
  bool dialog_seen = false;
  std::wstring caption;
  std::vector<std::wstring> texts;
  bool shell_window_seen = false;
  DWORD exit_status = 0;
  std::string standard_error;
};

struct Child {
  PROCESS_INFORMATION process{};
  HANDLE standard_error = nullptr;  // the read end of the child's stderr pipe
};

Child start(const std::wstring& program) {
  Child child;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE write_end = nullptr;
  if (!CreatePipe(&child.standard_error, &write_end, &inherit, 0)) return child;
  SetHandleInformation(child.standard_error, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = write_end;
  std::wstring command_line = L"\"" + program + L"\"";
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &child.process)) {
    ADD_FAILURE() << "could not start the shell: error " << GetLastError();
  }
  CloseHandle(write_end);
  return child;
}

// Watches `child` until it ends; when its dialog shows, records it and, if
// `press_ok`, presses OK. Returns at the first dialog when not pressing OK.
void watch(Child& child, Outcome& outcome, bool press_ok) {
  while (WaitForSingleObject(child.process.hProcess, 50) == WAIT_TIMEOUT) {
    Found found = windows_of(child.process.dwProcessId);
    if (!found.shell_windows.empty()) outcome.shell_window_seen = true;
    if (found.dialogs.empty()) continue;
    HWND dialog = found.dialogs.front();
    if (!outcome.dialog_seen) {
      outcome.dialog_seen = true;
      outcome.caption = text_of(dialog);
      EnumChildWindows(dialog, &static_texts, reinterpret_cast<LPARAM>(&outcome.texts));
    }
    if (!press_ok) return;
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  }
}

void finish(Child& child, Outcome& outcome) {
  WaitForSingleObject(child.process.hProcess, INFINITE);
  GetExitCodeProcess(child.process.hProcess, &outcome.exit_status);
  // The shell has ended, so all it wrote is in the pipe. Read only what is
  // there: a process it started (Wine's explorer.exe) may hold the write end
  // open for longer, and a read to the end would wait for it.
  char chunk[4096];
  DWORD available = 0;
  while (PeekNamedPipe(child.standard_error, nullptr, 0, nullptr, &available, nullptr) &&
         available > 0) {
    DWORD got = 0;
    if (!ReadFile(child.standard_error, chunk, sizeof chunk, &got, nullptr) || got == 0) break;
    outcome.standard_error.append(chunk, got);
  }
  CloseHandle(child.standard_error);
  CloseHandle(child.process.hThread);
  CloseHandle(child.process.hProcess);
}

Outcome start_without_runtime(const std::wstring& program) {
  Outcome outcome;
  Child child = start(program);
  if (!child.process.hProcess) return outcome;
  watch(child, outcome, /*press_ok=*/true);
  finish(child, outcome);
  return outcome;
}

class MissingRuntime : public ::testing::TestWithParam<const char*> {};

// The build's paths are host paths; Wine shows the host's root as drive Z:.
std::wstring windows_path(std::string path) {
  if (path.starts_with("/")) path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return wide(path);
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

// While the first start waits in its dialog, a second start of the same
// program finds it, hands over and ends at once with status 0 and no dialog
// or message of its own.
TEST_P(MissingRuntime, SecondStartHandsOverToTheFirst) {
  const std::wstring program = windows_path(GetParam());
  Outcome first;
  Child first_child = start(program);
  ASSERT_TRUE(first_child.process.hProcess);
  watch(first_child, first, /*press_ok=*/false);
  ASSERT_TRUE(first.dialog_seen);

  Outcome second;
  Child second_child = start(program);
  ASSERT_TRUE(second_child.process.hProcess);
  watch(second_child, second, /*press_ok=*/true);
  finish(second_child, second);
  EXPECT_FALSE(second.dialog_seen);
  EXPECT_EQ(second.exit_status, 0u);
  EXPECT_EQ(second.standard_error, "");

  watch(first_child, first, /*press_ok=*/true);
  finish(first_child, first);
  EXPECT_EQ(first.exit_status, 101u);
  EXPECT_THAT(first.standard_error, ::testing::StartsWith("Failed to setup app: "));
}

INSTANTIATE_TEST_SUITE_P(Programs, MissingRuntime, ::testing::Values(TEVARA_SHELL_PROGRAMS));

}  // namespace
}  // namespace tevara::platform::windows
