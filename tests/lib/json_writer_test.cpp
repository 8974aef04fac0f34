#include "lib/json_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tevara {
namespace {

TEST(JsonString, Table) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"Receipt", R"("Receipt")"},
      {"Receipt \"A\"", R"("Receipt \"A\"")"},
      {"\\\\SERVER\\Receipt", R"("\\\\SERVER\\Receipt")"},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"tab\there", R"("tab\u0009here")"},
      {"line\nfeed\r", R"("line\u000afeed\u000d")"},
      {"\x1f\x7f", "\"\\u001f\x7f\""},  // DEL is not a control character of JSON
      {"/", R"("/")"},
      {"\xD8\xB7\xD8\xA7\xD8\xA8\xD8\xB9\xD8\xA9", "\"\xD8\xB7\xD8\xA7\xD8\xA8\xD8\xB9\xD8\xA9\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA8", "\"\xE2\x80\xA8\""},
      // Invalid UTF-8: each maximal ill-formed part becomes one U+FFFD.
      {"\xFF", "\"\xEF\xBF\xBD\""},
      {"a\xC3", "\"a\xEF\xBF\xBD\""},
      {"\xC3(", "\"\xEF\xBF\xBD(\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\""},
      {"\xE2\x82\"", "\"\xEF\xBF\xBD\\\"\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_string(c.in), c.out) << c.in;
    // What a JSON reader makes of it: the text itself where it was valid.
    const auto parsed = nlohmann::json::parse(c.out, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << c.out;
    ASSERT_TRUE(parsed.is_string());
  }
  EXPECT_EQ(nlohmann::json::parse(json_string(std::string("a\0\x01\"\\\n", 6))).get<std::string>(),
            std::string("a\0\x01\"\\\n", 6));
}

TEST(JsonWriter, MembersInOrderWithoutSpaces) {
  JsonWriter json;
  json.begin_object()
      .key("ok")
      .boolean(true)
      .key("app")
      .string("tevara-desktop")
      .key("version")
      .string("1.2.0")
      .key("platform")
      .string("linux")
      .end_object();
  EXPECT_EQ(json.text(),
            R"({"ok":true,"app":"tevara-desktop","version":"1.2.0","platform":"linux"})");

  JsonWriter list;
  list.begin_object().key("printers").begin_array();
  list.end_array().end_object();
  EXPECT_EQ(list.take(), R"({"printers":[]})");

  JsonWriter nested;
  nested.begin_array().string("a").begin_object().key("n").number(-3).key("f").boolean(false);
  nested.end_object().begin_array().end_array().number(0).end_array();
  EXPECT_EQ(nested.text(), R"(["a",{"n":-3,"f":false},[],0])");
}

}  // namespace
}  // namespace tevara
