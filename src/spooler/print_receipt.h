// The print_receipt command of the shell's local pages: the same job as the
// bridge's "/print", with the pixels as the raw body of the call and the
// options in its request headers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "spooler/spooler.h"

namespace tevara::spooler {

// The value of a request header of the call, looked up by its lower-case name.
using HeaderLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Encodes the RGBA pixels of `body` with the options of the headers "x-width",
// "x-height", "x-threshold", "x-cut", "x-drawer" and prints them on the
// printer of "x-printer". Failures: "bad_request" (a body that is not raw
// binary data, a missing or unusable size, pixels that do not fit the size)
// and those of Spooler::print_raw.
Status print_receipt(std::span<const std::uint8_t> body, bool body_is_binary,
                     const HeaderLookup& header, Spooler& spooler);

}  // namespace tevara::spooler
