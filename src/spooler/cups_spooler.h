// The CUPS spooler, for tests that talk to a CUPS server of their own.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "spooler/spooler.h"

namespace tevara::spooler {

// A spooler that talks to `server` (a host name or the path of a local
// socket, on the port that libcups uses) or, when none is given, to the
// server libcups chooses (CUPS_SERVER, client.conf, the local scheduler).
std::unique_ptr<Spooler> make_cups_spooler(std::optional<std::string> server = std::nullopt);

}  // namespace tevara::spooler
