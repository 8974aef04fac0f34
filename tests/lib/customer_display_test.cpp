// The customer's screen: which monitor, which address, which state.
#include "lib/customer_display.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tevara {
namespace {

const std::vector<Screen> kThree = {
    {.id = "DUMMY0", .primary = true, .x = 0, .y = 0, .width = 1024, .height = 768},
    {.id = "DUMMY1", .primary = false, .x = 1024, .y = 0, .width = 800, .height = 600},
    {.id = "DUMMY2", .primary = false, .x = 1824, .y = 0, .width = 800, .height = 600},
};

TEST(CustomerScreen, TheShopsChoiceTheLastOneOrTheFirstFree) {
  using O = std::optional<std::string_view>;
  struct Case {
    std::vector<Screen> screens;
    O requested, remembered, main;
    std::string want;  // an id, or the failure's code
  };
  const std::vector<Screen> one(kThree.begin(), kThree.begin() + 1);
  for (const Case& c : std::vector<Case>{
           {kThree, "DUMMY2", std::nullopt, "DUMMY0", "DUMMY2"},
           {kThree, "DUMMY1", "DUMMY2", "DUMMY0", "DUMMY1"},
           {kThree, std::nullopt, "DUMMY2", "DUMMY0", "DUMMY2"},
           {kThree, std::nullopt, std::nullopt, "DUMMY0", "DUMMY1"},
           // The remembered monitor is gone, or now shows the cashier's window.
           {kThree, std::nullopt, "HDMI-1", "DUMMY0", "DUMMY1"},
           {kThree, std::nullopt, "DUMMY1", "DUMMY1", "DUMMY0"},
           // The cashier's window on the second monitor: the first is free.
           {kThree, std::nullopt, std::nullopt, "DUMMY1", "DUMMY0"},
           {kThree, "HDMI-1", std::nullopt, "DUMMY0", "screen_unknown"},
           {kThree, "dummy2", std::nullopt, "DUMMY0", "screen_unknown"},
           {kThree, "DUMMY0", std::nullopt, "DUMMY0", "screen_in_use"},
           {one, std::nullopt, std::nullopt, "DUMMY0", "no_second_screen"},
           {one, "DUMMY0", "DUMMY0", "DUMMY0", "no_second_screen"},
           {one, std::nullopt, std::nullopt, std::nullopt, "no_second_screen"},
           {{}, std::nullopt, std::nullopt, std::nullopt, "no_second_screen"},
           {one, "DUMMY1", std::nullopt, "DUMMY0", "screen_unknown"},
       }) {
    Result<Screen> chosen = choose_customer_screen(c.screens, c.requested, c.remembered, c.main);
    EXPECT_EQ(chosen ? chosen->id : chosen.error().text(), c.want)
        << c.requested.value_or("-") << " " << c.remembered.value_or("-");
  }
}

TEST(CustomerScreen, APathOnTheShopsOriginAndNothingElse) {
  const std::optional<std::string> shop = "http://localhost:8080";
  for (const auto& [path, want] : std::vector<std::pair<std::string, std::string>>{
           {"/customer", "http://localhost:8080/customer"},
           {"/customer?lane=2#top", "http://localhost:8080/customer?lane=2#top"},
           {"/", "http://localhost:8080/"},
           {"/a/../b", "http://localhost:8080/b"},
           {"/@evil.example", "http://localhost:8080/@evil.example"},
           {"/%2F%2Fevil.example", "http://localhost:8080/%2F%2Fevil.example"},
       }) {
    Result<std::string> address = customer_address(path, shop);
    ASSERT_TRUE(address) << path;
    EXPECT_EQ(*address, want);
  }
  for (const std::string& path :
       std::vector<std::string>{"", "customer", "//evil.example/customer", "/\\evil.example",
                                "\\\\evil.example", "https://evil.example/", "javascript:alert(1)",
                                "/a b", "/a\tb", "/a\nb", "/a\\b", std::string("/a\0b", 4), "/\x7f",
                                std::string(2049, '/'), ":8081/customer", "@evil.example/"}) {
    Result<std::string> address = customer_address(path, shop);
    ASSERT_FALSE(address) << path << " -> " << (address ? *address : "");
    EXPECT_EQ(address.error().text(), "path_refused");
  }
  EXPECT_EQ(customer_address("/customer", std::nullopt).error().text(), "path_refused");
  EXPECT_EQ(*customer_address("/" + std::string(2047, 'a'), shop),
            "http://localhost:8080/" + std::string(2047, 'a'));
}

TEST(CustomerScreen, OneJsonValueOfAtMost64KiB) {
  EXPECT_EQ(*display_state(R"( {"total": "١٢٫٥٠", "lines": [1, 2.5, null]} )"),
            R"({"lines":[1,2.5,null],"total":"\u0661\u0662\u066b\u0665\u0660"})");
  // Written in ASCII: nothing in it can end the script it goes into.
  EXPECT_EQ(*display_state(R"("</script>\u2028")"), R"("</script>\u2028")");
  const std::string fits = "\"" + std::string(kMaxDisplayState - 2, 'x') + "\"";
  EXPECT_TRUE(display_state(fits));
  EXPECT_EQ(display_state(fits + " ").error().text(), "state_too_large");
  for (const char* bad : {"", "{", "{\"a\":1}{}", "\xEF\xBB\xBF{}", "{\"a\":1,\"a\":2}", "NaN"}) {
    EXPECT_EQ(display_state(bad).error().text(), "bad_request") << bad;
  }
  EXPECT_EQ(display_state_script("{\"a\":1}"),
            "(function (state) {\n  if (window !== window.top) return;\n"
            "  window.dispatchEvent(new CustomEvent('tevara-display-state', { detail: state }));\n"
            "})({\"a\":1});");
}

}  // namespace
}  // namespace tevara
