// Strict reading of JSON from outside the shell (the settings file, a release
// manifest): exactly one well-formed value, valid UTF-8, no byte-order mark,
// no NUL byte and no member name twice in one object, at any depth. The JSON
// library alone would skip a byte-order mark, stop at a NUL and keep the last
// of two equal names.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tevara {

std::optional<nlohmann::json> parse_strict_json(std::string_view text);

}  // namespace tevara
