#include "lib/url/encoding.h"

#include <gtest/gtest.h>

namespace tevara::url {
namespace {

TEST(Encoding, HexDigits) {
  const std::string_view digits = "0123456789abcdefABCDEF";
  const int values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                        11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (std::size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(hex_digit_value(digits[i]), values[i]);
  for (char c : std::string_view("gG/:@`\0 %", 9)) EXPECT_EQ(hex_digit_value(c), -1) << int(c);
}

TEST(Encoding, PercentDecodingKeepsWhatIsNotAnEscape) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  for (const Case& c :
       {Case{"a%20b", "a b"}, Case{"%41%4a%4A", "AJJ"}, Case{"a+b", "a+b"}, Case{"%", "%"},
        Case{"%4", "%4"}, Case{"%zz", "%zz"}, Case{"x%4", "x%4"}, Case{"%%41", "%A"},
        Case{"%00", std::string_view("\0", 1)}, Case{"%D8%B7", "\xD8\xB7"}, Case{"%FF", "\xFF"}}) {
    EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
  }
}

TEST(Encoding, WellFormedUtf8) {
  struct Case {
    std::string_view in;
    bool well_formed;
    std::string_view repaired;
  };
  for (const Case& c : {
           Case{"", true, ""},
           Case{"Receipt \xD8\xB7 \xF0\x9F\x96\xA8", true, "Receipt \xD8\xB7 \xF0\x9F\x96\xA8"},
           Case{"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
           Case{"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
           Case{"\xF4\x90\x80\x80", false,
                "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
           Case{"a\xE2\x82", false, "a\xEF\xBF\xBD"},                 // cut short: one replacement
           Case{"\xFF", false, "\xEF\xBF\xBD"},
           Case{"\x80", false, "\xEF\xBF\xBD"},
           Case{"\xC0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
       }) {
    EXPECT_EQ(is_well_formed_utf8(c.in), c.well_formed) << testing::PrintToString(c.in);
    EXPECT_EQ(to_well_formed_utf8(c.in), c.repaired) << testing::PrintToString(c.in);
  }
}

TEST(Encoding, FormUrlencodedQuery) {
  EXPECT_EQ(parse_form_urlencoded("x-width=576&x-cut=1"),
            (FormFields{{"x-cut", "1"}, {"x-width", "576"}}));
  // "+" is a space, escapes are bytes read as UTF-8, a later pair wins.
  EXPECT_EQ(
      parse_form_urlencoded("printer=Bar+%D8%B7%2B&&printer=Caf%C3%A9+1&flag&=v&bad=%FF"),
      (FormFields{{"", "v"}, {"bad", "\xEF\xBF\xBD"}, {"flag", ""}, {"printer", "Caf\xC3\xA9 1"}}));
  EXPECT_EQ(parse_form_urlencoded("a=1=2"), (FormFields{{"a", "1=2"}}));
  EXPECT_TRUE(parse_form_urlencoded("").empty());
  EXPECT_TRUE(parse_form_urlencoded("&&").empty());
}

}  // namespace
}  // namespace tevara::url
