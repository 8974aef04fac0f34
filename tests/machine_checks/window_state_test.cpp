#include "lib/window_state.h"

#include <gtest/gtest.h>

namespace tevara {
namespace {

TEST(WindowStateFormat, RoundTripAndLayout) {
  WindowStates states{{"main", WindowState{-8, 20, 1280, 800, true, true, false, false}}};
  std::string text = serialize_window_states(states);
  EXPECT_EQ(text,
            "{\n  \"main\": {\n    \"width\": 1280,\n    \"height\": 800,\n    \"x\": -8,\n"
            "    \"y\": 20,\n    \"maximized\": true,\n    \"visible\": true,\n"
            "    \"decorated\": false,\n    \"fullscreen\": false\n  }\n}");
  EXPECT_EQ(parse_window_states(text), states);
  EXPECT_EQ(parse_window_states("{}"), WindowStates{});
}

TEST(WindowStateFormat, BrokenFilesAndEntries) {
  for (const char* text : {"", "[]", "{", "null", "\"main\"", "{} x"}) {
    EXPECT_FALSE(parse_window_states(text).has_value()) << text;
  }
  const char* good =
      R"("ok": {"width": 10, "height": 20, "x": 1, "y": 2, "maximized": false,
          "visible": true, "decorated": true, "fullscreen": true})";
  struct Case {
    const char* other;
  } cases[] = {
      {R"("bad": {"width": "10", "height": 20, "x": 1, "y": 2, "maximized": false,
          "visible": true, "decorated": true, "fullscreen": false})"},
      {R"("bad": {"width": 0, "height": 20, "x": 1, "y": 2, "maximized": false,
          "visible": true, "decorated": true, "fullscreen": false})"},
      {R"("bad": {"width": 10, "height": 20, "x": 1, "maximized": false,
          "visible": true, "decorated": true, "fullscreen": false})"},
      {R"("bad": {"width": 10, "height": 20, "x": 1, "y": 2, "maximized": 1,
          "visible": true, "decorated": true, "fullscreen": false})"},
      {R"("bad": 5)"},
  };
  for (const Case& c : cases) {
    auto states = parse_window_states(std::string("{") + good + ", " + c.other + "}");
    ASSERT_TRUE(states.has_value()) << c.other;
    EXPECT_EQ(states->size(), 1u) << c.other;
    EXPECT_EQ(states->at("ok"), (WindowState{1, 2, 10, 20, false, true, true, true}));
  }
}

}  // namespace
}  // namespace tevara
