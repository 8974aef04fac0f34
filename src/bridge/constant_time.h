// Comparison of secrets.
#pragma once

#include <string_view>

namespace tevara::bridge {

// Equal length and equal bytes, without an early exit on the first difference.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace tevara::bridge
