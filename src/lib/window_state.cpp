#include "lib/window_state.h"

#include <nlohmann/json.hpp>

namespace tevara {

std::string serialize_window_states(const WindowStates& states) {
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  for (const auto& [label, s] : states) {
    root[label] = {{"width", s.width},
                   {"height", s.height},
                   {"x", s.x},
                   {"y", s.y},
                   {"maximized", s.maximized},
                   {"visible", s.visible},
                   {"decorated", s.decorated},
                   {"fullscreen", s.fullscreen}};
  }
  return root.dump(2);
}

std::optional<WindowStates> parse_window_states(std::string_view text) {
  nlohmann::json root = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  WindowStates states;
  for (const auto& [label, entry] : root.items()) {
    if (!entry.is_object()) continue;
    auto number = [&](const char* key) -> std::optional<int> {
      auto it = entry.find(key);
      if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
      auto v = it->get<std::int64_t>();
      if (v < -1000000 || v > 1000000) return std::nullopt;
      return static_cast<int>(v);
    };
    auto flag = [&](const char* key) -> std::optional<bool> {
      auto it = entry.find(key);
      if (it == entry.end() || !it->is_boolean()) return std::nullopt;
      return it->get<bool>();
    };
    auto width = number("width"), height = number("height"), x = number("x"), y = number("y");
    auto maximized = flag("maximized"), visible = flag("visible"), decorated = flag("decorated"),
         fullscreen = flag("fullscreen");
    if (!width || !height || !x || !y || !maximized || !visible || !decorated || !fullscreen) {
      continue;
    }
    if (*width < 1 || *height < 1) continue;
    states[label] =
        WindowState{*x, *y, *width, *height, *maximized, *visible, *decorated, *fullscreen};
  }
  return states;
}

}  // namespace tevara
