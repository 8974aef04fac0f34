#include "platform/windows/known_folders.h"

#include <system_error>
#include <vector>

#include "platform/windows/dynamic_symbol.h"
#include "platform/windows/text.h"

namespace tevara::platform::windows {

Result<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR folder = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder);
  if (FAILED(hr) || !folder) {
    if (folder) CoTaskMemFree(folder);
    return fail(Code::system, error_text(static_cast<DWORD>(hr)));
  }
  std::filesystem::path path(folder);
  CoTaskMemFree(folder);
  return path;
}

std::optional<std::filesystem::path> web_engine_user_data_folder(std::string_view identifier) {
  Result<std::filesystem::path> local = known_folder(FOLDERID_LocalAppData);
  if (!local.ok()) return std::nullopt;
  std::filesystem::path folder = *local / wide(identifier);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::nullopt;
  return folder;
}

std::optional<std::filesystem::path> temp_folder() {
  using GetTempPath2WFn = DWORD(WINAPI*)(DWORD, LPWSTR);
  static const auto get_temp_path2 =
      dynamic_symbol<GetTempPath2WFn>(L"kernel32.dll", "GetTempPath2W");
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n =
      get_temp_path2 ? get_temp_path2(MAX_PATH + 1, buffer) : GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH + 1) return std::nullopt;
  return std::filesystem::path(std::wstring(buffer, n));
}

std::optional<std::filesystem::path> executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::wstring> environment_variable(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name, value.data(), n);
  if (n == 0 || n >= value.size()) return std::nullopt;
  value.resize(n);
  return value;
}

}  // namespace tevara::platform::windows
