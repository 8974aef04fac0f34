// Text made safe to stand in a script: every value the shell splices into a
// page script goes through here.
#pragma once

#include <string>
#include <string_view>

namespace tevara {

// A JavaScript string literal of `text` in JSON string syntax, double-quoted,
// ASCII only; ill-formed UTF-8 becomes U+FFFD.
std::string script_string(std::string_view text);

// The inside of a single-quoted JavaScript string literal of `text`: the
// same escaping, with the single quote escaped too.
std::string single_quoted_content(std::string_view text);

}  // namespace tevara
