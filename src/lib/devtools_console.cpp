#include "lib/devtools_console.h"

#include <nlohmann/json.hpp>

namespace tevara {

std::optional<std::string> devtools_console_line(std::string_view parameters_json) {
  const nlohmann::json params = nlohmann::json::parse(parameters_json, nullptr, false);
  if (!params.is_object()) return std::nullopt;
  const auto args = params.find("args");
  if (args == params.end() || !args->is_array()) return std::nullopt;
  std::string text;
  for (const nlohmann::json& arg : *args) {
    if (!text.empty()) text += ' ';
    if (!arg.is_object()) continue;
    const auto value = arg.find("value");
    if (value != arg.end()) {
      text += value->is_string()
                  ? value->get<std::string>()
                  : value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else if (const auto description = arg.find("description");
               description != arg.end() && description->is_string()) {
      text += description->get<std::string>();
    } else if (const auto type = arg.find("type"); type != arg.end() && type->is_string()) {
      text += type->get<std::string>();
    }
  }
  std::string source;
  long long line = 0;
  const nlohmann::json* frames = nullptr;
  if (const auto stack = params.find("stackTrace"); stack != params.end() && stack->is_object()) {
    if (const auto found = stack->find("callFrames"); found != stack->end() && found->is_array()) {
      frames = &*found;
    }
  }
  if (frames && !frames->empty() && frames->front().is_object()) {
    const nlohmann::json& frame = frames->front();
    if (const auto url = frame.find("url"); url != frame.end() && url->is_string()) {
      source = url->get<std::string>();
    }
    if (const auto number = frame.find("lineNumber");
        number != frame.end() && number->is_number_integer()) {
      line = number->get<long long>() + 1;
    }
  }
  return "console: " + source + ":" + std::to_string(line) + ": " + text;
}

}  // namespace tevara
