// The pole display's golden cases: lines, the display's options, the bytes
// the shell must send (from the command sets' manuals and the code pages'
// charts), and the screen a customer sees (each cell's character, left to
// right). pole_text_test checks the bytes on every build; virtual_pole_test
// sends them to the simulated display through a pseudo-terminal and checks
// its screen and picture.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devices/pole_display.h"
#include "lib/utf16.h"

namespace tevara::devices::testing {

struct PoleCase {
  const char* name;
  PoleOptions options;
  std::vector<std::string> lines;
  // Hex bytes; "20*13" is 13 bytes of 20.
  std::vector<std::string> bytes;
  // Each row of the screen: its characters, a right-to-left row padded on
  // the left ("<" before it) or a left-to-right one on the right (">").
  std::vector<std::string> screen;
};

inline PoleOptions options(const char* set, int code_page, bool through_printer = false) {
  PoleOptions o;
  o.command_set = set;
  o.code_page = code_page;
  o.through_printer = through_printer;
  return o;
}

// Joined forms, as the code pages name them:
//   864 has no final waw and no medial meem or jeem: the isolated waw
//   (E8 U+FEED) and the initial meem (E5 U+FEE3) and jeem (CC U+FE9F) stand in.
//   1256 and 720 hold plain letters only: each shows one form.
inline const std::vector<PoleCase>& pole_cases() {
  static const std::vector<PoleCase> cases = {
      {"escpos_864_total",
       options("escpos", 864),
       {"المجموع", "12.500 د.أ"},
       {// US MD1 (overwrite), US C 0 (no cursor), ESC t 37 (PC864)
        "1F 01 1F 43 00 1B 74 25",
        // row 1: ع و م ج م ل ا from the left: the word read from the right
        "1F 24 01 01 20*13 DF E8 E5 CC E5 E4 C7",
        // row 2: the currency's letters right to left, the amount left to right
        "1F 24 01 02 20*10 C3 2E CF 20 31 32 2E 35 30 30"},
       {"<\uFEC9\uFEED\uFEE3\uFE9F\uFEE3\uFEDF\uFE8D", "<\uFE83.\uFEA9 12.500"}},
      {"escpos_1256_total",
       options("escpos", 1256),
       {"المجموع", "12.500 د.أ"},
       {"1F 01 1F 43 00 1B 74 32",  // ESC t 50 (WPC1256)
        "1F 24 01 01 20*13 DA E6 E3 CC E3 E1 C7",
        "1F 24 01 02 20*10 C3 2E CF 20 31 32 2E 35 30 30"},
       {"<عومجملا", "<أ.د 12.500"}},
      {"escpos_720_total",
       options("escpos", 720),
       {"المجموع", "12.500 د.أ"},
       {"1F 01 1F 43 00 1B 74 20",  // ESC t 32 (PC720)
        "1F 24 01 01 20*13 E3 ED EA A4 EA E9 9F",
        "1F 24 01 02 20*10 9A 2E A7 20 31 32 2E 35 30 30"},
       {"<عومجملا", "<أ.د 12.500"}},
      {"cd5220_864_total",
       options("cd5220", 864),
       {"المجموع", "12.500 د.أ"},
       {// ESC DC1 (overwrite), ESC _ 0 (no cursor); the code page is the display's own
        "1B 11 1B 5F 00",
        // ESC l 1 y: the cursor at the row's first column
        "1B 6C 01 01 20*13 DF E8 E5 CC E5 E4 C7",
        "1B 6C 01 02 20*10 C3 2E CF 20 31 32 2E 35 30 30"},
       {"<\uFEC9\uFEED\uFEE3\uFE9F\uFEE3\uFEDF\uFE8D", "<\uFE83.\uFEA9 12.500"}},
      {"escpos_864_through_printer",
       options("escpos", 864, true),
       {"المجموع", "12.500 د.أ"},
       {"1B 3D 02",  // ESC = 2: the printer passes what follows to its display
        "1F 01 1F 43 00 1B 74 25", "1F 24 01 01 20*13 DF E8 E5 CC E5 E4 C7",
        "1F 24 01 02 20*10 C3 2E CF 20 31 32 2E 35 30 30",
        "1B 3D 01"},  // ESC = 1: the printer's own again
       {"<\uFEC9\uFEED\uFEE3\uFE9F\uFEE3\uFEDF\uFE8D", "<\uFE83.\uFEA9 12.500"}},
      {"escpos_864_latin",
       options("escpos", 864),
       {"TOTAL", "12.500 JOD"},
       {"1F 01 1F 43 00 1B 74 25", "1F 24 01 01 54 4F 54 41 4C 20*15",
        "1F 24 01 02 31 32 2E 35 30 30 20 4A 4F 44 20*10"},
       {">TOTAL", ">12.500 JOD"}},
      {"cd5220_1256_latin",
       options("cd5220", 1256),
       {"Café 3.00", "€ 2"},
       {"1B 11 1B 5F 00", "1B 6C 01 01 43 61 66 E9 20 33 2E 30 30 20*11",
        // A line without letters is right-to-left, as the shop's text is: it
        // stands at the right and reads "€ 2" from the right
        "1B 6C 01 02 20*17 32 20 80"},
       {">Café 3.00", "<2 €"}},
      {"escpos_864_mixed",
       options("escpos", 864),
       {"Total المجموع", "الكمية ٣ x 2"},
       {"1F 01 1F 43 00 1B 74 25",
        // a left-to-right line: the Arabic word inside it still reads from the right
        "1F 24 01 01 54 6F 74 61 6C 20 DF E8 E5 CC E5 E4 C7 20*7",
        // Arabic-Indic three as written; "x 2" a left-to-right run after it
        "1F 24 01 02 20*8 78 20 32 20 B3 20 C9 EA E5 E3 E4 C7"},
       {">Total \uFEC9\uFEED\uFEE3\uFE9F\uFEE3\uFEDF\uFE8D",
        "<x 2 \u0663 \uFE93\uFEF3\uFEE3\uFEDB\uFEDF\uFE8D"}},
      {"escpos_1256_mixed",
       options("escpos", 1256),
       {"Total المجموع", "الكمية ٣ x 2"},
       {"1F 01 1F 43 00 1B 74 32", "1F 24 01 01 54 6F 74 61 6C 20 DA E6 E3 CC E3 E1 C7 20*7",
        // 1256 has no Arabic-Indic digits: the three shows as an ASCII 3
        "1F 24 01 02 20*8 78 20 32 20 33 20 C9 ED E3 DF E1 C7"},
       {">Total عومجملا", "<x 2 3 ةيمكلا"}},
      {"escpos_864_lam_alef",
       options("escpos", 864),
       {"سلام", "لا"},
       {"1F 01 1F 43 00 1B 74 25",
        // م, the lam-alef ligature in one cell (final), س (initial)
        "1F 24 01 01 20*17 EF 9E D3", "1F 24 01 02 20*19 9D"},  // the isolated ligature
       {"<\uFEE1\uFEFC\uFEB3", "<\uFEFB"}},
      {"escpos_1256_lam_alef",
       options("escpos", 1256),
       {"سلام", "لا"},
       {"1F 01 1F 43 00 1B 74 32", "1F 24 01 01 20*16 E3 C7 E1 D3", "1F 24 01 02 20*18 C7 E1"},
       {"<مالس", "<ال"}},
      {"escpos_864_cut",
       options("escpos", 864),
       {"المجموع الكلي لمشتريات", ""},
       {"1F 01 1F 43 00 1B 74 25",
        // 22 letters and spaces; the first 20 stay, and the yeh they end
        // with is isolated (FD), no longer the initial form (EA) that joined
        // the alef after it
        "1F 24 01 01 FD D1 CA D4 E5 E4 20 F6 E4 E3 E4 C7 20 DF E8 E5 CC E5 E4 C7",
        "1F 24 01 02 20*20"},
       {"<\uFEF1\uFEAD\uFE97\uFEB7\uFEE3\uFEDF \uFEF2\uFEDF\uFEDB\uFEDF\uFE8D "
        "\uFEC9\uFEED\uFEE3\uFE9F\uFEE3\uFEDF\uFE8D",
        "<"}},
  };
  return cases;
}

// "1F 24 20*3" as bytes.
inline std::vector<std::uint8_t> hex_bytes(const std::vector<std::string>& parts) {
  std::vector<std::uint8_t> out;
  for (const std::string& part : parts) {
    std::size_t i = 0;
    while (i < part.size()) {
      if (part[i] == ' ') {
        ++i;
        continue;
      }
      const std::size_t end = std::min(part.find(' ', i), part.size());
      const std::string token = part.substr(i, end - i);
      i = end;
      const std::size_t star = token.find('*');
      const auto byte = static_cast<std::uint8_t>(std::stoul(token.substr(0, 2), nullptr, 16));
      const std::size_t count = star == std::string::npos ? 1 : std::stoul(token.substr(star + 1));
      out.insert(out.end(), count, byte);
    }
  }
  return out;
}

// The code points of a UTF-8 text (well-formed).
inline std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out += c;
    i += static_cast<std::size_t>(n);
  }
  return out;
}

// A text of the Basic Multilingual Plane (every cell a display shows) in UTF-8.
inline std::string utf8(const std::u32string& text) {
  return utf16_to_utf8(std::u16string(text.begin(), text.end()));
}

// A screen row of `columns` cells as the case gives it ("<" or ">" first).
inline std::u32string screen_row(const std::string& row, int columns) {
  const std::u32string text = code_points(std::string_view(row).substr(1));
  const std::u32string pad(static_cast<std::size_t>(columns) - text.size(), U' ');
  return row[0] == '<' ? pad + text : text + pad;
}

}  // namespace tevara::devices::testing
