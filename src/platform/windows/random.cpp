#include "platform/random.h"

// windows.h first: bcrypt.h needs its types.
#include <windows.h>
// (kept apart so that include sorting leaves the order)
#include <bcrypt.h>

#include <limits>
#include <string>

namespace tevara::platform {

Status fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t left = out.size() - done;
    const ULONG n = left > std::numeric_limits<ULONG>::max() ? std::numeric_limits<ULONG>::max()
                                                             : static_cast<ULONG>(left);
    const NTSTATUS status =
        BCryptGenRandom(nullptr, out.data() + done, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      return fail(Code::system,
                  "BCryptGenRandom failed: " + std::to_string(static_cast<unsigned long>(status)));
    }
    done += n;
  }
  return {};
}

}  // namespace tevara::platform
