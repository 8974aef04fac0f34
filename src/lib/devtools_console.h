// A page's console message as the engine's DevTools protocol reports it
// (Runtime.consoleAPICalled), written as the developer build's one line on
// stderr: "console: <source>:<line>: <text>", the same form on every engine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tevara {

// The line for the event's parameters (JSON text), without a line break; none
// when the text is not such an event's parameters. The text is the call's
// arguments joined by spaces: strings as they are, other values as the
// protocol describes them; the source is the first frame of the stack (its
// line counted from 1).
std::optional<std::string> devtools_console_line(std::string_view parameters_json);

}  // namespace tevara
