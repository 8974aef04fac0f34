// Options of the shell's own TCP sockets that differ per system.
// Linux: SO_REUSEADDR (only TIME_WAIT leftovers may share the port; never
// SO_REUSEPORT) and FD_CLOEXEC. Windows: SO_EXCLUSIVEADDRUSE and a handle
// that child processes do not inherit.
#pragma once

#include <cstdint>

#include "lib/result.h"

namespace tevara::platform {

// A socket as the system knows it (a descriptor on Linux, a SOCKET on Windows).
using NativeSocket = std::uintptr_t;

// Before bind: the listening port can be bound again after a restart, and no
// other socket can listen on it beside this one.
Status make_listener_exclusive(NativeSocket socket);

// Programs the shell starts (the installer, the opener) do not inherit it.
Status keep_from_child_processes(NativeSocket socket);

}  // namespace tevara::platform
