#include "lib/window_state.h"

#include <nlohmann/json.hpp>

namespace tevara {
namespace {

using json = nlohmann::json;

bool read_int(const json& entry, const char* key, int& out) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_number_integer()) return false;
  const auto value = it->get<std::int64_t>();
  if (value < -100000 || value > 100000) return false;
  out = static_cast<int>(value);
  return true;
}

bool read_bool(const json& entry, const char* key, bool& out) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

// Optional; a monitor's id is short visible text.
bool read_screen(const json& entry, std::string& out) {
  auto it = entry.find("screen");
  if (it == entry.end()) return true;
  if (!it->is_string()) return false;
  const auto& text = it->get_ref<const std::string&>();
  if (text.empty() || text.size() > 256) return false;
  out = text;
  return true;
}

}  // namespace

WindowStates parse_window_states(std::string_view text) {
  WindowStates states;
  json root = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!root.is_object()) return states;
  for (const auto& [label, entry] : root.items()) {
    if (!entry.is_object()) continue;
    WindowState state;
    if (read_int(entry, "width", state.width) && read_int(entry, "height", state.height) &&
        read_int(entry, "x", state.x) && read_int(entry, "y", state.y) &&
        read_bool(entry, "maximized", state.maximized) &&
        read_bool(entry, "visible", state.visible) &&
        read_bool(entry, "decorated", state.decorated) &&
        read_bool(entry, "fullscreen", state.fullscreen) && read_screen(entry, state.screen) &&
        state.width > 0 && state.height > 0) {
      states.emplace(label, state);
    }
  }
  return states;
}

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
    if (!s.screen.empty()) root[label]["screen"] = s.screen;
  }
  return root.dump(2);
}

}  // namespace tevara
