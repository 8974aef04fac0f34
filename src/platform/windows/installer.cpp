// Starting an update installer on Windows: a new folder under the user's
// temporary folder, the shell's "open" verb.
#include "platform/installer.h"
#include "platform/windows/known_folders.h"
#include "platform/windows/shell_execute.h"
#include "platform/windows/text.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <memory>

namespace tevara::platform {
namespace {

std::string system_error(const char* what, DWORD code) {
  return std::string(what) + " failed (" + std::to_string(code) + ")";
}

class WindowsInstallerLauncher : public InstallerLauncher {
 public:
  Result<std::filesystem::path> create_temp_folder() override {
    const std::optional<std::filesystem::path> base = windows::temp_folder();
    if (!base) return fail(Code::system, system_error("GetTempPathW", GetLastError()));
    ULONGLONG seed = GetTickCount64() ^ (static_cast<ULONGLONG>(GetCurrentProcessId()) << 32);
    for (int attempt = 0; attempt < 100; ++attempt) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      wchar_t name[32];
      swprintf(name, 32, L"tevara-update-%08llx", (seed >> 24) & 0xffffffffull);
      std::filesystem::path folder = *base / name;
      // A folder that already exists is never reused.
      if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
      if (GetLastError() != ERROR_ALREADY_EXISTS) {
        return fail(Code::system, system_error("CreateDirectoryW", GetLastError()));
      }
    }
    return fail(Code::system, "no new temporary folder");
  }

  Status write_file(const std::filesystem::path& path,
                    std::span<const std::uint8_t> bytes) override {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
      return fail(Code::system, system_error("CreateFileW", GetLastError()));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
      DWORD written = 0;
      if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        return fail(Code::system, system_error("WriteFile", error));
      }
      done += written;
    }
    if (!CloseHandle(file)) return fail(Code::system, system_error("CloseHandle", GetLastError()));
    return {};
  }

  Status start(const InstallerCommand& command) override {
    const std::wstring parameters = windows::wide(command.joined());
    Result<HANDLE> started =
        windows::shell_execute(L"open", command.program.wstring(), parameters, SW_SHOW);
    if (!started.ok()) return started.error();
    if (*started) CloseHandle(*started);
    return {};
  }

  std::filesystem::path msiexec() override {
    wchar_t root[MAX_PATH + 1] = {};
    const DWORD n = GetEnvironmentVariableW(L"SYSTEMROOT", root, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return L"msiexec.exe";
    return std::filesystem::path(std::wstring(root, n)) / L"System32" / L"msiexec.exe";
  }
};

}  // namespace

std::unique_ptr<InstallerLauncher> make_installer_launcher() {
  return std::make_unique<WindowsInstallerLauncher>();
}

std::optional<std::filesystem::path> update_download_folder() {
  Result<std::filesystem::path> local = windows::known_folder(FOLDERID_LocalAppData);
  if (!local.ok()) return std::nullopt;
  return *local / L"app.tevara.desktop" / L"update";
}

std::vector<std::string> own_arguments() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  if (argv == nullptr) return out;
  for (int i = 1; i < count; ++i) out.push_back(windows::narrow(argv[i]));
  LocalFree(argv);
  return out;
}

void exit_now() {
  std::fflush(nullptr);
  ExitProcess(0);
}

}  // namespace tevara::platform
