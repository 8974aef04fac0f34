#include "spooler/printer_name.h"

#include <gtest/gtest.h>

namespace tevara::spooler {
namespace {

TEST(PrinterName, TrimsEveryUnicodeWhiteSpaceCodePoint) {
  // All 25 White_Space code points, in UTF-8.
  const std::string spaces[] = {"\t",           "\n",           "\v",
                                "\f",           "\r",           " ",
                                "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
                                "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
                                "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
                                "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
                                "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
                                "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
                                "\xE3\x80\x80"};
  for (const std::string& s : spaces) {
    EXPECT_EQ(trim_unicode_white_space(s + s + "Receipt" + s), "Receipt") << s;
    EXPECT_EQ(trim_unicode_white_space(s + "Front Desk" + s), "Front Desk") << s;
    EXPECT_EQ(chosen_printer_name(s + s), std::nullopt) << s;
  }
}

TEST(PrinterName, KeepsWhatIsNotWhiteSpace) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"Receipt", "Receipt"},
      {"\xE2\x80\x8B"
       "Receipt\xE2\x80\x8B",
       "\xE2\x80\x8B"
       "Receipt\xE2\x80\x8B"},                         // zero width space
      {"\xEF\xBB\xBFReceipt", "\xEF\xBB\xBFReceipt"},  // byte-order mark
      {"\xE1\xA0\x8EReceipt", "\xE1\xA0\x8EReceipt"},  // Mongolian vowel separator
      {" \xD8\xB7\xD8\xA7\xD8\xA8\xD8\xB9\xD8\xA9 ", "\xD8\xB7\xD8\xA7\xD8\xA8\xD8\xB9\xD8\xA9"},
      {"\xA0Receipt\xA0", "\xA0Receipt\xA0"},  // a bare continuation byte, not U+00A0
      {"\xC0\xA0Receipt", "\xC0\xA0Receipt"},  // overlong space
      {"Receipt\xE3\x80", "Receipt\xE3\x80"},  // a cut ideographic space
      {" Receipt \xFF", "Receipt \xFF"},
      {std::string("\0 Receipt", 9), std::string("\0 Receipt", 9)},
      {"\\\\server\\Receipt 80mm  ", "\\\\server\\Receipt 80mm"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_unicode_white_space(c.in), c.out) << c.in;
}

TEST(PrinterName, ChosenNameIsTheTrimmedOneOrTheDefault) {
  EXPECT_EQ(chosen_printer_name(std::nullopt), std::nullopt);
  EXPECT_EQ(chosen_printer_name(""), std::nullopt);
  EXPECT_EQ(chosen_printer_name(" \xC2\xA0 "), std::nullopt);
  EXPECT_EQ(chosen_printer_name("  Receipt\t"), "Receipt");
}

}  // namespace
}  // namespace tevara::spooler
