#include "platform/socket_options.h"

#include <fcntl.h>
#include <sys/socket.h>

namespace tevara::platform {

Status make_listener_exclusive(NativeSocket socket) {
  const int yes = 1;
  if (setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes)) != 0) {
    return fail(Code::system, "socket_option_failed");
  }
  return {};
}

Status keep_from_child_processes(NativeSocket socket) {
  const int fd = static_cast<int>(socket);
  const int flags = fcntl(fd, F_GETFD);
  if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0)
    return fail(Code::system, "socket_option_failed");
  return {};
}

}  // namespace tevara::platform
