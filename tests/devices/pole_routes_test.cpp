// The body of a POST /pole: exactly {"lines":[text, ...]}, at most the
// rows any display has.
#include "devices/pole_routes.h"

#include <gtest/gtest.h>

namespace tevara::devices {
namespace {

TEST(PoleRequest, ReadsTheLinesAndNothingElse) {
  struct Case {
    std::string body;
    std::vector<std::string> lines;  // empty with `refused`
    bool refused = false;
  };
  const Case cases[] = {
      {R"({"lines":["المجموع","12.500 د.أ"]})", {"المجموع", "12.500 د.أ"}},
      {R"({"lines":[]})", {}},
      {R"( {"lines":["a","b","c","d"]} )", {"a", "b", "c", "d"}},
      {R"({"lines":["\u0627"]})", {"\xD8\xA7"}},
      {R"({"lines":["a","b","c","d","e"]})", {}, true},  // more than any display's rows
      {R"({"lines":["a"],"name":"Pole"})", {}, true},    // the name is the query's
      {R"({"lines":"a"})", {}, true},
      {R"({"lines":[1]})", {}, true},
      {R"({"lines":[null]})", {}, true},
      {R"({"lines":[["a"]]})", {}, true},
      {R"({"lines":["a"],"lines":["b"]})", {}, true},
      {R"(["a"])", {}, true},
      {R"({})", {}, true},
      {"", {}, true},
      {R"({"lines":["a"]} x)", {}, true},
      {"{\"lines\":[\"\xFF\"]}", {}, true},  // not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Result<std::vector<std::string>> lines = read_pole_lines(c.body);
    if (c.refused) {
      ASSERT_FALSE(lines.ok());
      EXPECT_EQ(lines.code(), Code::bad_request);
    } else {
      ASSERT_TRUE(lines.ok());
      EXPECT_EQ(*lines, c.lines);
    }
  }
}

}  // namespace
}  // namespace tevara::devices
