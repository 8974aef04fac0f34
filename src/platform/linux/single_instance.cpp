#include "platform/single_instance.h"

#include <fcntl.h>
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

namespace tevara::platform {
namespace {

constexpr std::string_view kAck = "ok";

void set_timeout(int fd, int seconds) {
  timeval tv{.tv_sec = seconds, .tv_usec = 0};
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

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Sends this start's working folder and arguments to the running instance.
// False when no instance listens on the socket. Once it is reached, the
// hand-over counts as done whether or not its answer arrives within 10 s: a
// running instance that is too busy to answer still owns the session.
bool hand_over(const std::filesystem::path& socket_path) {
  sockaddr_un address;
  if (!fill_address(socket_path, address)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  set_timeout(fd, 10);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return false;
  }
  std::string message;
  std::error_code ec;
  message += std::filesystem::current_path(ec).string();
  message += '\0';
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  message.append(std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>());
  write_all(fd, message);
  ::shutdown(fd, SHUT_WR);
  // The answer is awaited (at most 10 s) but not required.
  char answer[8];
  while (::recv(fd, answer, sizeof answer, 0) < 0 && errno == EINTR) {
  }
  ::close(fd);
  return true;
}

}  // namespace

SingleInstance::~SingleInstance() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(
    std::string_view identifier, const std::filesystem::path& fallback) {
  std::filesystem::path folder;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    folder = runtime;
  } else {
    folder = fallback;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
  }
  const std::filesystem::path lock_path = folder / (std::string(identifier) + ".lock");
  std::unique_ptr<SingleInstance> instance(new SingleInstance());
  instance->socket_path_ = folder / (std::string(identifier) + ".sock");

  instance->lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (instance->lock_fd_ < 0) {
    return fail("could not open " + lock_path.string() + ": " + std::strerror(errno));
  }
  int locked;
  do {
    locked = ::flock(instance->lock_fd_, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    if (errno != EWOULDBLOCK) {
      return fail("could not lock " + lock_path.string() + ": " + std::strerror(errno));
    }
    ::close(instance->lock_fd_);
    instance->lock_fd_ = -1;
    instance->role_ = hand_over(instance->socket_path_) ? Role::kHandedOver : Role::kAlone;
    return instance;
  }

  // First instance: a socket left by an instance that died is stale.
  ::unlink(instance->socket_path_.c_str());
  sockaddr_un address;
  if (!fill_address(instance->socket_path_, address)) {
    return fail("socket path too long: " + instance->socket_path_.string());
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(std::string("could not create a socket: ") + std::strerror(errno));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 8) != 0) {
    const int code = errno;
    ::close(fd);
    return fail("could not listen on " + instance->socket_path_.string() + ": " +
                std::strerror(code));
  }
  ::chmod(instance->socket_path_.c_str(), 0600);
  instance->listen_fd_ = fd;
  instance->role_ = Role::kFirst;
  return instance;
}

bool SingleInstance::take_handover() {
  if (listen_fd_ < 0) return false;
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  set_timeout(fd, 2);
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

}  // namespace tevara::platform
