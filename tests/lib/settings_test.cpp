/*
 * Checks the conversion between AppConfig and its JSON text, without touching the disk. Reading is
 * all or nothing: one fault anywhere yields a default AppConfig instead of the fields that were
 * good. Writing gives one fixed layout that reads back to an equal value.
 */
#include "lib/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tevara {
namespace {

namespace fs = std::filesystem;

TEST(ParseConfig, ReadsWellFormedFiles) {
  struct Case {
    const char* text;
    AppConfig expected;
  } cases[] = {
      {R"({"server_url":"https://shop.example","opened_once":true})",
       {"https://shop.example", true}},
      {R"({"opened_once":true})", {std::nullopt, true}},
      {R"({"server_url":null,"opened_once":false})", {std::nullopt, false}},
      {" \t\r\n{\"server_url\":\"\"}\n\n", {"", false}},
      {R"({"server_url":"not an address","opened_once":false})", {"not an address", false}},
      {R"({"third":{"server_url":1,"x":[1,{"a":2}]},"opened_once":true})", {std::nullopt, true}},
      {R"({"server_url":"https://\u0645\u062d\u0644.example"})",
       {"https://\xD9\x85\xD8\xAD\xD9\x84.example", false}},
      {"{}", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_config(c.text), c.expected) << c.text;
  }
}

// Many rows carry a valid opened_once of true next to the fault, so a parser that kept the good
// half would differ from the default, which is false. A repeated key is a fault even when both
// values agree, and so is anything but whitespace after the object.
TEST(ParseConfig, AnyFaultGivesTheDefaults) {
  const std::string broken[] = {
      "",
      "\xEF\xBB\xBF{\"opened_once\":true}",  // byte-order mark
      "42",
      "\"https://shop.example\"",
      "[{\"opened_once\":true}]",
      "{\"opened_once\":true} x",
      "{\"opened_once\":true}{}",
      "{\"opened_once\":\"true\"}",
      "{\"opened_once\":1}",
      "{\"server_url\":5,\"opened_once\":true}",
      "{\"server_url\":[\"a\"],\"opened_once\":true}",
      "{\"server_url\":{},\"opened_once\":true}",
      "{\"opened_once\":true,\"opened_once\":true}",
      "{\"server_url\":\"a\",\"opened_once\":true,\"server_url\":\"a\"}",
      "{\"server_url\":\"\xC3\x28\",\"opened_once\":true}",  // invalid UTF-8
      "{\"opened_once\":true,\"x\":\"\xFF\"}",
      "{\"opened_once\":true",
      "{\"opened_once\":true,}",
      std::string("{\"opened_once\":true}\0", 21),
  };
  for (const std::string& text : broken) {
    EXPECT_EQ(parse_config(text), AppConfig{}) << text;
  }
}

// An absent address is written as null, not left out, and the text ends without a newline. Quotes
// and backslashes are escaped, while non-ASCII characters stay as raw UTF-8.
TEST(SerializeConfig, WritesTheTwoSpaceForm) {
  EXPECT_EQ(serialize_config({}), "{\n  \"server_url\": null,\n  \"opened_once\": false\n}");
  EXPECT_EQ(
      serialize_config({"https://\xD9\x85.example/a\"b\\", true}),
      "{\n  \"server_url\": \"https://\xD9\x85.example/a\\\"b\\\\\",\n  \"opened_once\": true\n}");
  const AppConfig round{"http://localhost:8080/pos", true};
  EXPECT_EQ(parse_config(serialize_config(round)), round);
}

}  // namespace
}  // namespace tevara
