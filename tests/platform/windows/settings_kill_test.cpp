// The Windows settings store with its writer terminated mid-save: a parent
// program starts the settings writer (tests/lib), waits until it saves, and
// ends it with TerminateProcess at a random moment, many times. config.json is
// always one whole save, never older than the last one seen, and the next
// start reads it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "../../lib/settings_fault.h"
#include "lib/settings.h"
#include "platform/settings_files.h"
#include "platform/windows/known_folders.h"

namespace tevara {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WindowsSettingsKill, TerminatedMidSaveNeverLeavesABrokenFile) {
  // The writer is built in tests/lib; this program in tests/platform/windows.
  const fs::path writer =
      platform::windows::executable_path()->parent_path().parent_path().parent_path() / "lib" /
      "tevara_settings_writer.exe";
  ASSERT_TRUE(fs::exists(writer)) << writer.string();
  const fs::path folder = *platform::windows::temp_folder() /
                          (L"tevara-settings-kill-" + std::to_wstring(GetCurrentProcessId()));
  fs::remove_all(folder);
  const fs::path path = folder / "app.tevara.desktop" / "config.json";
  platform::OsSettingsFiles files;
  ASSERT_TRUE(save_config(files, path, {test::address(0), false}).ok());

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(0, 15);
  const int kRuns = 40;
  int kills = 0;
  int broken = 0;
  unsigned long last = 0;
  for (int run = 0; run < kRuns; ++run) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 0));
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write_end;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    std::wstring command = L"\"" + writer.wstring() + L"\" \"" + path.wstring() + L"\"";
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &si, &pi));
    CloseHandle(write_end);
    // Wait until the writer is saving, then end it somewhere in a save.
    char line[16] = {};
    DWORD got = 0;
    const BOOL read = ReadFile(read_end, line, sizeof line, &got, nullptr);
    CloseHandle(read_end);
    ASSERT_TRUE(read && got > 0) << "the writer did not start saving";
    Sleep(static_cast<DWORD>(delay_ms(random)));
    if (TerminateProcess(pi.hProcess, 9)) ++kills;
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    const std::string text = slurp(path);
    const AppConfig config = load_config(files, path);
    const unsigned long number = test::address_number(config);
    if (number < last || text != serialize_config({test::address(number), false})) {
      ++broken;
      ADD_FAILURE() << "run " << run << ": config.json holds " << text.size() << " bytes";
    }
    last = number;
  }
  std::printf("settings writer: %d runs, %d terminated, %lu saves, %d broken files\n", kRuns, kills,
              last, broken);
  EXPECT_EQ(kills, kRuns);
  EXPECT_EQ(broken, 0);
  EXPECT_GT(last, static_cast<unsigned long>(kRuns));
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace
}  // namespace tevara
