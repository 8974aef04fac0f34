// The CUPS spooler with a scheduler of the caller's choice, for tests that
// talk to a scheduler of their own or to none.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/print_spooler.h"

namespace tevara::platform {

// A spooler that talks to `server` (a host name or the path of a local
// socket, on the port that libcups uses) or, when none is given, to the
// server libcups chooses (CUPS_SERVER, client.conf, the local scheduler).
std::unique_ptr<PrintSpooler> make_cups_print_spooler(std::optional<std::string> server);

}  // namespace tevara::platform
