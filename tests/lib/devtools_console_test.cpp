#include "lib/devtools_console.h"

#include <gtest/gtest.h>

namespace tevara {
namespace {

TEST(DevtoolsConsole, OneLinePerConsoleCall) {
  struct Row {
    const char* parameters;
    std::optional<std::string> line;
  } rows[] = {
      {R"({"type":"log","args":[{"type":"string","value":"page says hello"}],
           "stackTrace":{"callFrames":[{"url":"https://shop.example/pos","lineNumber":1}]}})",
       "console: https://shop.example/pos:2: page says hello"},
      {R"({"type":"warning","args":[{"type":"string","value":"total"},{"type":"number","value":42},
           {"type":"boolean","value":true},{"type":"object","description":"Object"},
           {"type":"undefined"}],
           "stackTrace":{"callFrames":[{"url":"https://shop.example/app.js","lineNumber":9},
                                        {"url":"https://shop.example/other.js","lineNumber":3}]}})",
       "console: https://shop.example/app.js:10: total 42 true Object undefined"},
      {R"({"type":"log","args":[{"type":"string","value":"a\nb"}]})", "console: :0: a\nb"},
      {R"({"type":"log","args":[]})", "console: :0: "},
      {R"({"type":"log"})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(devtools_console_line(row.parameters), row.line) << row.parameters;
  }
}

}  // namespace
}  // namespace tevara
