// The start-page files compiled into the executable (generated at build time).
#pragma once

#include <span>

#include "lib/manifest.h"

namespace tevara {
std::span<const Asset> embedded_assets();
}
