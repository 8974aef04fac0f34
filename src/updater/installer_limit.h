// The one size limit of an update installer.
#pragma once

#include <cstdint>

namespace tevara::updater {

// The largest installer the shell downloads or unpacks from an archive, and
// the largest package the Linux install helper copies.
inline constexpr std::uint64_t kMaxInstallerBytes = 256ull << 20;

}  // namespace tevara::updater
