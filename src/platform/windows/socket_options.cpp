#include "platform/socket_options.h"

#include <winsock2.h>

namespace tevara::platform {

Status make_listener_exclusive(NativeSocket socket) {
  const BOOL yes = TRUE;
  if (setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&yes), sizeof(yes)) != 0) {
    return fail(Code::system, "socket_option_failed");
  }
  return {};
}

Status keep_from_child_processes(NativeSocket socket) {
  if (!SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket)),
                            HANDLE_FLAG_INHERIT, 0)) {
    return fail(Code::system, "socket_option_failed");
  }
  return {};
}

}  // namespace tevara::platform
