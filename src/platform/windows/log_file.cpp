// Windows: the log in %LOCALAPPDATA%\app.tevara.desktop\logs, appended
// through one handle that others may read, write (another start of the
// shell) and rename, rotated with MoveFileExW.
#include "platform/log_file.h"

#include <windows.h>

#include <system_error>

#include "lib/manifest.h"
#include "platform/windows/known_folders.h"
#include "platform/windows/text.h"

namespace tevara::platform {
namespace {

using windows::error_text;
using windows::narrow;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The whole file, or nothing when it cannot be read.
std::string read_whole(const std::filesystem::path& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char buffer[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr) || n == 0) break;
    text.append(buffer, n);
  }
  CloseHandle(file);
  return text;
}

class WinLogFile final : public LogFile {
 public:
  WinLogFile(std::filesystem::path folder, std::size_t limit)
      : folder_(std::move(folder)), path_(folder_ / std::string(kLogFileName)), limit_(limit) {}
  ~WinLogFile() override { close(); }

  Status append(std::string_view line) override {
    if (file_ == INVALID_HANDLE_VALUE) {
      if (Status opened = open(); !opened.ok()) return opened;
    }
    std::string text(line);
    text += "\r\n";
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file_, &size) && size.QuadPart > 0 &&
        static_cast<std::uint64_t>(size.QuadPart) + text.size() > limit_) {
      rotate();
      if (file_ == INVALID_HANDLE_VALUE) {
        if (Status opened = open(); !opened.ok()) return opened;
      }
    }
    DWORD written = 0;
    if (!WriteFile(file_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size()) {
      const DWORD code = GetLastError();
      // Opened again at the next line: the disk may have room by then.
      close();
      return fail(Code::system, error_text(code));
    }
    return {};
  }

  std::string tail(std::size_t max_bytes) override {
    std::filesystem::path older = path_;
    older += L".1";
    std::string text = log_tail(read_whole(older), read_whole(path_), max_bytes);
    // Lines as the log writes them, without the file's carriage returns.
    std::erase(text, '\r');
    return text;
  }

  std::string location() const override { return narrow(path_.wstring()); }

 private:
  Status open() {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (ec) {
      return fail(Code::system,
                  "could not create " + narrow(folder_.wstring()) + ": " + ec.message());
    }
    file_ = CreateFileW(path_.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) {
      return fail(Code::system, "could not open " + location() + ": " + error_text(GetLastError()));
    }
    return {};
  }

  void close() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }

  void rotate() {
    close();
    std::filesystem::path older = path_;
    older += L".1";
    MoveFileExW(path_.c_str(), older.c_str(), MOVEFILE_REPLACE_EXISTING);
  }

  std::filesystem::path folder_;
  std::filesystem::path path_;
  std::size_t limit_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

}  // namespace

Result<std::filesystem::path> log_folder() {
  Result<std::filesystem::path> local = windows::known_folder(FOLDERID_LocalAppData);
  if (!local.ok()) {
    return fail(Code::system,
                "could not determine the local application-data folder: " + local.error().text());
  }
  return *local / windows::wide(manifest().identifier) / L"logs";
}

std::unique_ptr<LogFile> open_log_file(const std::filesystem::path& folder, std::size_t limit) {
  return std::make_unique<WinLogFile>(folder, limit);
}

std::function<void(std::string_view)> log_echo() {
  return {};
}

}  // namespace tevara::platform
