// Linux: the log in $XDG_STATE_HOME/app.tevara.desktop, written with
// O_APPEND (another start of the shell may append too), rotated with
// rename(2); every line also goes to the standard error stream.
#include "platform/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include "lib/manifest.h"

namespace tevara::platform {
namespace {

std::string reason(int code) {
  return std::strerror(code);
}

// The whole file, or nothing when it cannot be read.
std::string read_whole(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

class UnixLogFile final : public LogFile {
 public:
  UnixLogFile(std::filesystem::path folder, std::size_t limit)
      : folder_(std::move(folder)), path_(folder_ / std::string(kLogFileName)), limit_(limit) {}
  ~UnixLogFile() override { close(); }

  Status append(std::string_view line) override {
    if (fd_ < 0) {
      if (Status opened = open(); !opened.ok()) return opened;
    }
    std::string text(line);
    text += '\n';
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && st.st_size > 0 &&
        static_cast<std::uint64_t>(st.st_size) + text.size() > limit_) {
      rotate();
      if (fd_ < 0) {
        if (Status opened = open(); !opened.ok()) return opened;
      }
    }
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int code = errno;
        // Opened again at the next line: the disk may have room by then.
        close();
        return fail(Code::system, reason(code));
      }
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  std::string tail(std::size_t max_bytes) override {
    std::filesystem::path older = path_;
    older += ".1";
    return log_tail(read_whole(older), read_whole(path_), max_bytes);
  }

  std::string location() const override { return path_.string(); }

 private:
  Status open() {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (ec) {
      return fail(Code::system, "could not create " + folder_.string() + ": " + ec.message());
    }
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      return fail(Code::system, "could not open " + path_.string() + ": " + reason(errno));
    }
    return {};
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  void rotate() {
    close();
    std::filesystem::path older = path_;
    older += ".1";
    (void)::rename(path_.c_str(), older.c_str());
  }

  std::filesystem::path folder_;
  std::filesystem::path path_;
  std::size_t limit_;
  int fd_ = -1;
};

}  // namespace

Result<std::filesystem::path> log_folder() {
  const std::string identifier(manifest().identifier);
  // The XDG base directory rules: a relative value is ignored.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
    return std::filesystem::path(state) / identifier;
  }
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    return std::filesystem::path(home) / ".local" / "state" / identifier;
  }
  return fail(Code::system,
              "could not determine the log folder: neither XDG_STATE_HOME nor HOME is set");
}

std::unique_ptr<LogFile> open_log_file(const std::filesystem::path& folder, std::size_t limit) {
  return std::make_unique<UnixLogFile>(folder, limit);
}

std::function<void(std::string_view)> log_echo() {
  return [](std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
  };
}

}  // namespace tevara::platform
