// Compact JSON text, written member by member: no spaces, members in the
// order they are written. Strings are escaped the one way every JSON body of
// the shell uses: `"` and `\` with a backslash, the control characters
// U+0000 to U+001F as \u00XX (lower-case hex), and each invalid UTF-8
// sequence replaced by U+FFFD; every other character, ASCII or not, is copied.
//
//   JsonWriter json;
//   json.begin_object().key("ok").boolean(true).key("app").string(name).end_object();
//   std::string body = json.take();
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tevara {

// Appends `text` as a quoted JSON string.
void append_json_string(std::string& out, std::string_view text);

// `text` as a quoted JSON string.
std::string json_string(std::string_view text);

class JsonWriter {
 public:
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  // The next member's name; its value follows.
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view text);
  JsonWriter& boolean(bool value);
  JsonWriter& number(std::int64_t value);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  // The separator before a value or a member.
  void next();

  std::string out_;
  std::vector<bool> first_;  // per open object or array: nothing written in it yet
  bool after_key_ = false;
};

}  // namespace tevara
