#include "lib/script_string.h"

#include <nlohmann/json.hpp>

namespace tevara {

std::string script_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
}

std::string single_quoted_content(std::string_view text) {
  const std::string quoted = script_string(text);
  std::string out;
  out.reserve(quoted.size());
  for (char c : std::string_view(quoted).substr(1, quoted.size() - 2)) {
    if (c == '\'') {
      out += "\\u0027";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tevara
