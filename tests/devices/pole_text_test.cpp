// Pole display text: golden bytes per code page and command set, cuts,
// refusals and the display's options. Pure code: the same on every build
// (the Windows one runs it under Wine).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "devices/display_commands.h"
#include "devices/pole_display.h"
#include "devices/pole_text.h"
#include "pole_cases.h"

namespace tevara::devices {
namespace {

using testing::hex_bytes;
using testing::pole_cases;

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char b[4];
  for (std::uint8_t byte : bytes) {
    std::snprintf(b, sizeof b, "%02X ", byte);
    out += b;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

TEST(PoleText, GoldenFramesPerCodePageAndCommandSet) {
  for (const auto& c : pole_cases()) {
    SCOPED_TRACE(c.name);
    auto display = PoleDisplay::make(c.options);
    ASSERT_TRUE(display.ok()) << display.error().text();
    auto bytes = display->frame(c.lines);
    ASSERT_TRUE(bytes.ok()) << bytes.error().text();
    EXPECT_EQ(hex(*bytes), hex(hex_bytes(c.bytes)));
  }
}

TEST(PoleText, FewerLinesThanRowsBlankTheRest) {
  auto display = PoleDisplay::make({});
  ASSERT_TRUE(display.ok());
  const std::vector<std::string> none;
  auto bytes = display->frame(none);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(hex(*bytes),
            hex(hex_bytes({"1F 01 1F 43 00 1B 74 25", "1F 24 01 01 20*20", "1F 24 01 02 20*20"})));
}

// A line wider than the display keeps its beginning, cut at a letter
// boundary, and its kept part is joined on its own.
TEST(PoleText, CutsAtALetterBoundary) {
  struct Case {
    const char* line;
    int code_page;
    std::size_t columns;
    const char* cells;
    std::size_t kept;
  };
  const Case cases[] = {
      // The lam-alef ligature is one cell: one column keeps the beh alone,
      // isolated, rather than a lam cut from its alef.
      {"بلا", 864, 1, "A9", 1},
      {"بلا", 864, 2, "9E C8", 3},
      // Without ligatures in the code page, lam and alef are two letters.
      {"لا", 1256, 1, "E1", 1},
      // The kept meem was medial; cut, it ends the word (final, 864 EF).
      {"المجموع", 864, 3, "EF E4 C7", 3},
      // The cut comes after the second letter (its vowel mark, never shown,
      // goes with the rest), and the hah, medial before, is final (864 has no
      // final hah: the isolated AE).
      {"مُحَمَّد", 864, 2, "AE E5", 3},
      // A joiner at the cut is dropped with what follows: the beh stands alone.
      {"ب\u200Dب", 864, 1, "A9", 1},
      {"abcdef", 864, 4, "61 62 63 64", 4},
      // A left-to-right run inside Arabic text is cut from its own start.
      {"ب abc", 864, 4, "61 62 20 A9", 4},
  };
  const CodePage& p864 = *find_code_page(864);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto line = arrange_line(c.line, *find_code_page(c.code_page), c.columns);
    ASSERT_TRUE(line.ok()) << line.error().text();
    EXPECT_EQ(hex(line->cells), c.cells);
    EXPECT_EQ(line->kept, c.kept);
  }
  // A line that fits is whole.
  auto whole = arrange_line("بلا", p864, 20);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->kept, whole->length);
}

TEST(PoleText, VowelMarksAndFormatCharactersTakeNoCell) {
  const CodePage& p864 = *find_code_page(864);
  auto marked = arrange_line("مُحَمَّد", p864, 20);
  auto plain = arrange_line("محمد", p864, 20);
  ASSERT_TRUE(marked.ok() && plain.ok());
  EXPECT_EQ(hex(marked->cells), hex(plain->cells));
  EXPECT_EQ(hex(plain->cells), "CF E5 CD E5");  // د م ح م, from the left
  // Direction marks and isolates order the text and are not shown.
  auto marks = arrange_line("\u200Fabc\u2067د\u2069", p864, 20);
  ASSERT_TRUE(marks.ok());
  EXPECT_EQ(hex(marks->cells), "CF 61 62 63");
  EXPECT_TRUE(marks->right_to_left);
}

TEST(PoleText, MirrorsBracketsInRightToLeftText) {
  auto line = arrange_line("(ب)", *find_code_page(864), 20);
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(hex(line->cells), "28 A9 29");  // reads "(ب)" from the right
}

TEST(PoleText, NearestFormWhereTheCodePageLacksOne) {
  const CodePage& p864 = *find_code_page(864);
  // Yeh with hamza: 864 has only its initial form.
  auto alone = arrange_line("ئ", p864, 20);
  ASSERT_TRUE(alone.ok());
  EXPECT_EQ(hex(alone->cells), "C6");
  EXPECT_EQ(alone->glyphs[0], U'\uFE89');
  // Arabic-Indic digits: as written on 864, ASCII on 720.
  auto digits864 = arrange_line("١٢٣", p864, 20);
  auto digits720 = arrange_line("١٢٣", *find_code_page(720), 20);
  ASSERT_TRUE(digits864.ok() && digits720.ok());
  EXPECT_EQ(hex(digits864->cells), "B1 B2 B3");
  EXPECT_EQ(hex(digits720->cells), "31 32 33");
}

// A percent sign or a decimal or thousands separator the code page lacks
// shows as its other form, as the digits do: "%" and the Arabic "٪" stand
// for each other, "٫" and "٬" (amounts written in Arabic) show as "." and ",".
TEST(PoleText, SignsStandInForEachOther) {
  struct Case {
    const char* line;
    int code_page;
    const char* cells;
  };
  const Case cases[] = {
      {"10%", 864, "31 30 25"},  // 0x25 on 864 is "٪"
      {"10٪", 864, "31 30 25"},
      {"10٪", 1256, "31 30 25"},  // and "%" on 1256 and 720
      {"10٪", 720, "31 30 25"},
      // After an Arabic word the number is an Arabic one (the bidirectional
      // algorithm's rule W2): its sign stands on its left
      {"خصم 10%", 864, "25 31 30 20 EF D5 CE"},
      {"١٢٫٥٠", 864, "B1 B2 2E B5 B0"},  // 864 keeps the digits
      {"١٬٢٣٤٫٥٠", 1256, "31 2C 32 33 34 2E 35 30"},
      {"١٢٫٥٠", 720, "31 32 2E 35 30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto line = arrange_line(c.line, *find_code_page(c.code_page), 20);
    ASSERT_TRUE(line.ok()) << line.error().text();
    EXPECT_EQ(hex(line->cells), c.cells);
  }
}

// Text the code page cannot show refuses the whole line, and a line never
// carries a control byte to the display.
TEST(PoleText, RefusesWhatTheDisplayCannotShow) {
  struct Case {
    const char* line;
    int code_page;
    const char* code;
  };
  const Case cases[] = {
      {"خصم 10٪", 864, nullptr},
      {"‰5", 864, "text_not_displayable"},  // per mille: no code page has it
      {"€5", 864, "text_not_displayable"},
      {"€5", 1256, nullptr},
      {"café", 864, "text_not_displayable"},
      {"café", 1256, nullptr},
      {"cafe\u0301", 1256, "text_not_displayable"},  // a combining accent
      {"a\tb", 1256, "text_not_displayable"},
      {"a\nb", 864, "text_not_displayable"},
      {"\x1B@", 864, "text_not_displayable"},  // a command inside a line
      {"\x0C", 720, "text_not_displayable"},
      {"a\u0085b", 1256, "text_not_displayable"},  // a C1 control
      {"\U0001F600", 1256, "text_not_displayable"},
      {"ڤ", 1256, "text_not_displayable"},  // veh: not in 1256
      {"\xFF\xFE", 864, "bad_request"},
      {"\xED\xA0\x80", 864, "bad_request"},  // a surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto line = arrange_line(c.line, *find_code_page(c.code_page), 20);
    if (c.code) {
      ASSERT_FALSE(line.ok());
      EXPECT_EQ(line.error().text(), c.code);
    } else {
      EXPECT_TRUE(line.ok()) << line.error().text();
    }
  }
  EXPECT_EQ(arrange_line(std::string(kMaxLineBytes, 'a'), *find_code_page(864), 20)->kept, 20u);
  EXPECT_EQ(
      arrange_line(std::string(kMaxLineBytes + 1, 'a'), *find_code_page(864), 20).error().text(),
      "bad_request");
}

TEST(PoleText, AFrameWithOneBadLineSendsNothing) {
  auto display = PoleDisplay::make({});
  ASSERT_TRUE(display.ok());
  const std::vector<std::string> bad_second = {"المجموع", "10€"};
  EXPECT_EQ(display->frame(bad_second).error().text(), "text_not_displayable");
  const std::vector<std::string> three = {"a", "b", "c"};
  EXPECT_EQ(display->frame(three).error().text(), "bad_request");
}

TEST(PoleText, DisplayOptions) {
  struct Case {
    const char* json;
    const char* error;  // a part of the sentence; nullptr: accepted
  };
  const Case cases[] = {
      {R"({})", nullptr},
      {R"({"command_set":"cd5220","code_page":1256,"columns":40,"rows":4})", nullptr},
      {R"({"code_page":720,"code_table":17,"through_printer":true})", nullptr},
      {R"({"command_set":"vfd"})", "the display command sets are escpos, cd5220"},
      {R"({"code_page":437})", "the display code pages are 864, 1256, 720"},
      {R"({"code_page":"864"})", "code_page: a whole number"},
      {R"({"columns":0})", "columns: a whole number from 1 to 80"},
      {R"({"rows":5})", "rows: a whole number from 1 to 4"},
      {R"({"code_table":256})", "code_table: a whole number from 0 to 255"},
      {R"({"command_set":"cd5220","code_table":3})", "cannot select a code table"},
      {R"({"through_printer":1})", "through_printer: true or false"},
      {R"({"colour":"blue"})", "unknown display option \"colour\""},
      {R"([])", "are an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto options = read_pole_options(nlohmann::json::parse(c.json));
    Result<PoleDisplay> display =
        options ? PoleDisplay::make(*options) : Result<PoleDisplay>(options.error());
    if (!c.error) {
      EXPECT_TRUE(display.ok()) << display.error().text();
    } else {
      ASSERT_FALSE(display.ok());
      EXPECT_NE(display.error().detail.find(c.error), std::string::npos) << display.error().detail;
    }
  }
  // A given code table replaces the set's usual number.
  auto options = read_pole_options(nlohmann::json::parse(R"({"code_table":22,"rows":1})"));
  ASSERT_TRUE(options.ok());
  auto display = PoleDisplay::make(*options);
  ASSERT_TRUE(display.ok());
  const std::vector<std::string> one = {"a"};
  EXPECT_EQ(hex(*display->frame(one)),
            hex(hex_bytes({"1F 01 1F 43 00 1B 74 16", "1F 24 01 01 61 20*19"})));
}

TEST(DisplayCommands, EverySetsCommandsAreBytes) {
  for (const DisplayCommandSet& set : display_command_sets()) {
    SCOPED_TRACE(set.name);
    for (std::string_view command : {set.start, set.select_code_table, set.move_to})
      EXPECT_TRUE(command_bytes(command, {.row = 4, .column = 80, .table = 255}).ok()) << command;
    EXPECT_EQ(find_display_command_set(set.name), &set);
  }
  EXPECT_EQ(find_display_command_set("vfd"), nullptr);
  EXPECT_EQ(
      hex(*command_bytes("1B 6C {column} {row} {table}", {.row = 2, .column = 5, .table = 9})),
      "1B 6C 05 02 09");
  for (const char* bad : {"1G", "{line}", "123", "1B {table}"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(command_bytes(bad, {.table = 256}).ok());
  }
}

// A few cells of each code page from IBM's and Microsoft's charts (the
// Linux build also compares whole pages with glibc's iconv).
TEST(CodePages, AgreeWithTheCharts) {
  struct Cell {
    int code_page;
    std::uint8_t byte;
    char32_t c;
  };
  const Cell cells[] = {
      {864, 0xC7, U'\uFE8D'},  {864, 0x9D, U'\uFEFB'},  {864, 0xB3, U'\u0663'},
      {864, 0x25, U'\u066A'},  {1256, 0xC7, U'\u0627'}, {1256, 0x80, U'\u20AC'},
      {1256, 0xE9, U'\u00E9'}, {720, 0x9F, U'\u0627'},  {720, 0xE9, U'\u0644'},
  };
  for (const Cell& cell : cells) {
    const CodePage* page = find_code_page(cell.code_page);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->char_at(cell.byte), cell.c) << cell.code_page << " " << int(cell.byte);
    EXPECT_EQ(page->byte_for(cell.c), cell.byte);
  }
  for (int number : code_page_numbers()) {
    for (int byte = 0; byte < 0x20; ++byte)
      EXPECT_FALSE(find_code_page(number)->char_at(static_cast<std::uint8_t>(byte)).has_value());
    EXPECT_EQ(find_code_page(number)->byte_for(U'\x1B'), std::nullopt);
  }
  EXPECT_EQ(find_code_page(437), nullptr);
}

}  // namespace
}  // namespace tevara::devices
