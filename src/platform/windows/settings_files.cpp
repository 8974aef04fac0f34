// Windows: the roaming application-data known folder; writes are flushed with
// FlushFileBuffers and moved into place with MoveFileExW. The machine's
// preset is in the ProgramData known folder.
#include "platform/settings_files.h"

#include <shlobj.h>
#include <windows.h>

#include "platform/windows/known_folders.h"
#include "platform/windows/text.h"

namespace tevara::platform {
namespace {

using windows::error_text;

Error os_error(const std::string& what, const std::filesystem::path& path, DWORD code) {
  return fail(Code::system, what + " " + windows::narrow(path.wstring()) + ": " + error_text(code));
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }
  bool close() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return CloseHandle(h) != 0;
  }

 private:
  HANDLE h_;
};

}  // namespace

Result<std::filesystem::path> OsSettingsFiles::config_root() {
  Result<std::filesystem::path> folder = windows::known_folder(FOLDERID_RoamingAppData);
  if (!folder.ok()) {
    return fail(Code::system, "could not determine the roaming application-data folder: " +
                                  folder.error().text());
  }
  return folder;
}

std::optional<std::string> OsSettingsFiles::read_file(const std::filesystem::path& path) {
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::nullopt;
  std::string text;
  char buffer[8192];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, n);
  }
  return text;
}

Result<std::optional<std::string>> OsSettingsFiles::read_regular_file(
    const std::filesystem::path& path, std::size_t limit) {
  const auto unreadable = [&](const std::string& why) {
    return fail(Code::unreadable, windows::narrow(path.wstring()) + ": " + why);
  };
  const auto missing = [](DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  };
  WIN32_FILE_ATTRIBUTE_DATA facts{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &facts)) {
    const DWORD code = GetLastError();
    if (missing(code)) return std::optional<std::string>();
    return unreadable(error_text(code));
  }
  if (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return unreadable("not a regular file");
  Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD code = GetLastError();
    if (missing(code)) return std::optional<std::string>();
    return unreadable(error_text(code));
  }
  // A link may lead to a device or a pipe: only a file on a disk is read.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return unreadable("not a regular file");
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return unreadable(error_text(GetLastError()));
  if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > limit)
    return unreadable("larger than " + std::to_string(limit) + " bytes");
  std::string text;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr))
      return unreadable(error_text(GetLastError()));
    if (n == 0) break;
    // A file that grows while it is read is held to the same bound.
    if (text.size() + n > limit)
      return unreadable("larger than " + std::to_string(limit) + " bytes");
    text.append(buffer, n);
  }
  return std::optional<std::string>(std::move(text));
}

std::vector<std::filesystem::path> OsSettingsFiles::machine_config_roots() {
  // %ProgramData%: the folder that every user of the machine reads and only
  // administrators write.
  Result<std::filesystem::path> folder = windows::known_folder(FOLDERID_ProgramData);
  if (!folder.ok()) return {};
  return {std::move(folder).value()};
}

Status OsSettingsFiles::create_directories(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec)
    return fail(Code::system,
                "could not create " + windows::narrow(path.wstring()) + ": " + ec.message());
  return {};
}

Status OsSettingsFiles::write_file(const std::filesystem::path& path, std::string_view text) {
  Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return os_error("could not open", path, GetLastError());
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 20));
    DWORD n = 0;
    if (!WriteFile(file.get(), text.data() + done, chunk, &n, nullptr)) {
      return os_error("could not write", path, GetLastError());
    }
    done += n;
  }
  if (!FlushFileBuffers(file.get())) return os_error("could not flush", path, GetLastError());
  if (!file.close()) return os_error("could not close", path, GetLastError());
  return {};
}

Status OsSettingsFiles::replace_file(const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return os_error("could not replace", to, GetLastError());
  }
  return {};
}

}  // namespace tevara::platform
