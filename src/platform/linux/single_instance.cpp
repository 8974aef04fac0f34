#include "platform/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace tevara::platform {
namespace {

constexpr std::string_view kAck = "ok";

void set_timeout(int fd, int milliseconds) {
  timeval tv{.tv_sec = milliseconds / 1000, .tv_usec = (milliseconds % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Sends this start's working folder and arguments to the running instance
// and waits at most kHandoverTimeoutMs for its answer. kAlone when nothing
// listens on the socket.
SingleInstance::Role hand_over(const std::filesystem::path& socket_path) {
  using Role = SingleInstance::Role;
  sockaddr_un address;
  if (!fill_address(socket_path, address)) return Role::kAlone;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Role::kAlone;
  set_timeout(fd, kHandoverTimeoutMs);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return Role::kAlone;
  }
  std::string message;
  std::error_code ec;
  message += std::filesystem::current_path(ec).string();
  message += '\0';
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  message.append(std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>());
  bool answered = write_all(fd, message);
  ::shutdown(fd, SHUT_WR);
  if (answered) {
    char answer[8];
    ssize_t n;
    do {
      n = ::recv(fd, answer, sizeof answer, 0);
    } while (n < 0 && errno == EINTR);
    answered = n > 0 && std::string_view(answer, static_cast<std::size_t>(n)).starts_with(kAck);
  }
  ::close(fd);
  return answered ? Role::kHandedOver : Role::kNotAnswering;
}

class UnixSingleInstance final : public SingleInstance {
 public:
  ~UnixSingleInstance() override {
    if (source_) g_source_remove(source_);
    if (listen_fd_ >= 0) {
      ::close(listen_fd_);
      ::unlink(socket_path_.c_str());
    }
    if (lock_fd_ >= 0) ::close(lock_fd_);
  }

  Role role() const override { return role_; }

  void on_handover(std::function<void()> callback) override {
    callback_ = std::move(callback);
    if (listen_fd_ < 0 || source_) return;
    source_ = g_unix_fd_add(
        listen_fd_, G_IO_IN,
        [](gint, GIOCondition, gpointer self) -> gboolean {
          auto* instance = static_cast<UnixSingleInstance*>(self);
          if (instance->take_handover() && instance->callback_) instance->callback_();
          return G_SOURCE_CONTINUE;
        },
        this);
  }

  Status acquire(std::string_view identifier, const std::filesystem::path& fallback) {
    std::filesystem::path folder;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
      folder = runtime;
    } else {
      folder = fallback;
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
    }
    const std::filesystem::path lock_path = folder / (std::string(identifier) + ".lock");
    socket_path_ = folder / (std::string(identifier) + ".sock");

    lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd_ < 0) {
      return fail(Code::system,
                  "could not open " + lock_path.string() + ": " + std::strerror(errno));
    }
    int locked;
    do {
      locked = ::flock(lock_fd_, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      if (errno != EWOULDBLOCK) {
        return fail(Code::system,
                    "could not lock " + lock_path.string() + ": " + std::strerror(errno));
      }
      ::close(lock_fd_);
      lock_fd_ = -1;
      const std::filesystem::path socket_path = std::move(socket_path_);
      socket_path_.clear();
      role_ = hand_over(socket_path);
      return {};
    }

    // First instance: a socket left by an instance that died is stale.
    ::unlink(socket_path_.c_str());
    sockaddr_un address;
    if (!fill_address(socket_path_, address)) {
      return fail(Code::system, "socket path too long: " + socket_path_.string());
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
      return fail(Code::system, std::string("could not create a socket: ") + std::strerror(errno));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 8) != 0) {
      const int code = errno;
      ::close(fd);
      return fail(Code::system,
                  "could not listen on " + socket_path_.string() + ": " + std::strerror(code));
    }
    ::chmod(socket_path_.c_str(), 0600);
    listen_fd_ = fd;
    role_ = Role::kFirst;
    return {};
  }

 private:
  // Takes one waiting hand-over: reads it, answers, and returns true.
  bool take_handover() {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    set_timeout(fd, 2000);
    // The working folder and arguments are read and ignored.
    char buffer[4096];
    for (;;) {
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
    }
    write_all(fd, kAck);
    ::close(fd);
    return true;
  }

  Role role_ = Role::kAlone;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
  guint source_ = 0;
  std::function<void()> callback_;
};

}  // namespace

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(
    std::string_view identifier, const std::filesystem::path& fallback) {
  auto instance = std::make_unique<UnixSingleInstance>();
  if (Status acquired = instance->acquire(identifier, fallback); !acquired) {
    return acquired.error();
  }
  return std::unique_ptr<SingleInstance>(std::move(instance));
}

}  // namespace tevara::platform
