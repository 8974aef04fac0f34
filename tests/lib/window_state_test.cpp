#include "lib/window_state.h"

#include <gtest/gtest.h>

namespace tevara {
namespace {

TEST(WindowState, RoundTrip) {
  WindowStates states;
  states["main"] = {.width = 1100,
                    .height = 700,
                    .x = -20,
                    .y = 40,
                    .maximized = true,
                    .visible = true,
                    .decorated = false,
                    .fullscreen = false,
                    .screen = {}};
  states["customer"] = {.width = 800,
                        .height = 600,
                        .x = 1024,
                        .y = 0,
                        .maximized = false,
                        .visible = true,
                        .decorated = false,
                        .fullscreen = true,
                        .screen = "DUMMY1"};
  states["other"] = {.width = 300, .height = 200, .screen = {}};
  const std::string text = serialize_window_states(states);
  EXPECT_EQ(parse_window_states(text), states);
  EXPECT_NE(text.find("\"maximized\": true"), std::string::npos) << text;
  // A window put on no chosen monitor has no "screen" at all.
  EXPECT_EQ(text.find("\"screen\""), text.rfind("\"screen\"")) << text;
}

TEST(WindowState, MalformedGivesNothing) {
  for (const char* text : {"", "[]", "{", "null", "{\"main\": 3}", "{\"main\": {\"width\": 10}}",
                           "{\"main\": {\"width\": 0, \"height\": 5, \"x\": 0, \"y\": 0, "
                           "\"maximized\": false, \"visible\": true, \"decorated\": true, "
                           "\"fullscreen\": false}}",
                           "{\"main\": {\"width\": \"9\", \"height\": 5, \"x\": 0, \"y\": 0, "
                           "\"maximized\": false, \"visible\": true, \"decorated\": true, "
                           "\"fullscreen\": false}}",
                           // A monitor's id is a short text, never another type or nothing.
                           "{\"c\": {\"width\": 9, \"height\": 5, \"x\": 0, \"y\": 0, "
                           "\"maximized\": false, \"visible\": true, \"decorated\": true, "
                           "\"fullscreen\": false, \"screen\": 2}}",
                           "{\"c\": {\"width\": 9, \"height\": 5, \"x\": 0, \"y\": 0, "
                           "\"maximized\": false, \"visible\": true, \"decorated\": true, "
                           "\"fullscreen\": false, \"screen\": \"\"}}"}) {
    EXPECT_TRUE(parse_window_states(text).empty()) << text;
  }
}

}  // namespace
}  // namespace tevara
