// One line of text as a pole display shows it: in display order, its Arabic
// letters joined, in the display's code page, no wider than the display.
//
// Character displays cannot join letters or put right-to-left text in
// order; the shell does both, with GNU FriBidi (the Unicode bidirectional
// algorithm and Arabic joining, lam-alef ligatures included), then maps each
// joined letter to the code page. Where a code page lacks a letter's form it
// takes the nearest form it has, then the plain letter (code pages 1256 and
// 720 hold only plain letters, one form each); a decimal digit the code page
// lacks shows as the same ASCII digit, and a percent sign or a decimal or
// thousands separator it lacks as its other form (sign_stand_in). Arabic
// vowel marks are left out (a character cell cannot hold a letter and its
// mark); invisible format characters (direction marks, joiners) act on the
// order and the joining and take no cell. Any other character the code page cannot show refuses the
// whole line.
//
// A line wider than the display keeps its beginning, cut at a letter
// boundary (never inside a lam-alef ligature; what takes no cell at the cut
// goes with the rest), and the kept part is joined on its own, so its last
// letter takes the form that ends a word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "devices/code_page.h"
#include "lib/result.h"

namespace tevara::devices {

// Longer lines are refused before any work ("bad_request").
inline constexpr std::size_t kMaxLineBytes = 4096;

struct ArrangedLine {
  // The display's bytes, left to right, one per cell; at most `columns`.
  std::vector<std::uint8_t> cells;
  // For each cell: the character it was meant to show (a joined form, before
  // the code page's nearest form), and the index of the code point of the
  // line it comes from.
  std::vector<char32_t> glyphs;
  std::vector<std::size_t> sources;
  // The line's direction (its first strong letter; right-to-left when it has
  // none): a right-to-left line stands at the right end of the display.
  bool right_to_left = true;
  // How many code points of the line are shown (fewer than it has when cut).
  std::size_t kept = 0;
  std::size_t length = 0;
};

// Failures: "bad_request" (not UTF-8, or longer than kMaxLineBytes),
// text_not_displayable (a character the code page cannot show).
Result<ArrangedLine> arrange_line(std::string_view utf8, const CodePage& page, std::size_t columns);

}  // namespace tevara::devices
