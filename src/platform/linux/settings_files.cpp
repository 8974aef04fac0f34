#include "platform/settings_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>

namespace tevara::platform {
namespace {

Error os_error(const std::string& what, const std::filesystem::path& path, int code) {
  return fail(Code::system, what + " " + path.string() + ": " + std::strerror(code));
}

// fsync a folder so that a rename in it survives a power loss.
void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<std::filesystem::path> OsSettingsFiles::config_root() {
  // The XDG base directory rules: a relative value is ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    return std::filesystem::path(home) / ".config";
  }
  return fail(
      Code::system,
      "could not determine the configuration folder: neither XDG_CONFIG_HOME nor HOME is set");
}

std::optional<std::string> OsSettingsFiles::read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

Result<std::optional<std::string>> OsSettingsFiles::read_regular_file(
    const std::filesystem::path& path, std::size_t limit) {
  const auto unreadable = [&](const std::string& why) {
    return fail(Code::unreadable, path.string() + ": " + why);
  };
  // What is there is known before it is opened: opening a FIFO, a terminal
  // or a device could wait or act on it.
  struct stat facts {};
  if (::stat(path.c_str(), &facts) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return unreadable(std::strerror(errno));
  }
  if (!S_ISREG(facts.st_mode)) return unreadable("not a regular file");
  if (static_cast<std::uintmax_t>(facts.st_size) > limit)
    return unreadable("larger than " + std::to_string(limit) + " bytes");
  // Without blocking, and checked again once open: it may have been
  // replaced in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return unreadable(std::strerror(errno));
  }
  std::string text;
  std::string error;
  if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) error = "not a regular file";
  char buffer[65536];
  while (error.empty()) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      break;
    }
    // A file that grows while it is read is held to the same bound.
    if (text.size() + static_cast<std::size_t>(n) > limit) {
      error = "larger than " + std::to_string(limit) + " bytes";
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!error.empty()) return unreadable(error);
  return std::optional<std::string>(std::move(text));
}

std::vector<std::filesystem::path> OsSettingsFiles::machine_config_roots() {
  // The XDG base directory rules: a colon-separated list in order of
  // preference, relative entries ignored; unset or empty means /etc/xdg.
  std::vector<std::filesystem::path> roots;
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  std::string_view list = dirs && dirs[0] ? dirs : "/etc/xdg";
  while (!list.empty()) {
    const std::size_t colon = list.find(':');
    const std::string_view entry = list.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') roots.emplace_back(std::string(entry));
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return roots;
}

Status OsSettingsFiles::create_directories(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail(Code::system, "could not create " + path.string() + ": " + ec.message());
  return {};
}

Status OsSettingsFiles::write_file(const std::filesystem::path& path, std::string_view text) {
  // O_NONBLOCK: a FIFO left at the path fails (ENXIO) instead of waiting for
  // a reader; a regular file is written as ever.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return os_error("could not open", path, errno);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return os_error("could not write", path, code);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int code = errno;
    ::close(fd);
    return os_error("could not flush", path, code);
  }
  if (::close(fd) != 0) return os_error("could not close", path, errno);
  return {};
}

Status OsSettingsFiles::replace_file(const std::filesystem::path& from,
                                     const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return os_error("could not replace", to, errno);
  sync_folder(to.parent_path());
  return {};
}

}  // namespace tevara::platform
