// The pole display's line pipeline with any bytes as a line. The first byte
// chooses the code page, the second the display's width; the rest is the
// line. Whatever it is: the answer is a line or one of the two codes; a line
// is no wider than the display, every byte one the code page shows (never a
// control byte), every cell the letter it was meant to show (in the nearest
// form the code page has); and a cut never falls inside a lam-alef
// ligature, leaves no letter in a form that joins the one cut off, and is
// what the kept part shows on its own.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "devices/code_page.h"
#include "devices/pole_text.h"
#include "fuzz_check.h"
#include "lib/url/encoding.h"
#include "pole_cases.h"

namespace {

using namespace tevara::devices;

// The letter a character is (its base for a presentation form), a digit's
// value, or the ASCII form of a sign (the Arabic percent sign and separators).
char32_t letter(char32_t c) {
  if (const auto form = form_of(c)) return form->base[0];
  if (const auto digit = arabic_digit_value(c)) return U'0' + static_cast<char32_t>(*digit);
  if (const auto sign = sign_stand_in(c); sign && c > 0x7F) return *sign;
  return c;
}

// The bytes of the first `count` code points of well-formed UTF-8.
std::string_view prefix(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto numbers = code_page_numbers();
  const CodePage& page = *find_code_page(numbers[data[0] % numbers.size()]);
  const std::size_t columns = 1 + data[1] % 40;
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

  auto line = arrange_line(text, page, columns);
  if (!line) {
    const bool readable = text.size() <= kMaxLineBytes && tevara::url::is_well_formed_utf8(text);
    check(line.error().text() == (readable ? "text_not_displayable" : "bad_request"), "the code");
    return 0;
  }
  check(tevara::url::is_well_formed_utf8(text), "only UTF-8 is read");
  check(line->cells.size() <= columns, "no wider than the display");
  check(line->glyphs.size() == line->cells.size() && line->sources.size() == line->cells.size(),
        "one glyph and source a cell");
  check(line->kept <= line->length, "kept");
  std::size_t last = 0;
  for (std::size_t i = 0; i < line->cells.size(); ++i) {
    const auto shown = page.char_at(line->cells[i]);
    check(line->cells[i] >= 0x20 && shown.has_value(), "a byte the code page shows");
    check(letter(*shown) == letter(line->glyphs[i]) ||
              (form_of(line->glyphs[i]) && form_of(line->glyphs[i])->base[1] != 0 &&
               form_of(*shown) && form_of(*shown)->base[1] != 0),
          "the letter meant");
    check(line->sources[i] < line->kept, "a cell of the kept part");
    if (line->sources[i] > line->sources[last]) last = i;
  }
  if (line->kept == line->length) return 0;

  // A cut line. Its last letter does not join the next one, which is gone:
  // it is not in an initial or a medial form, except under a left-to-right
  // override (U+202D), where Arabic letters stand left to right and the
  // forms swap sides (the check of the kept part alone below covers those).
  const std::u32string points = tevara::devices::testing::code_points(text);
  const bool overridden = points.substr(0, line->kept).find(U'\u202D') != std::u32string::npos;
  if (!line->cells.empty() && !overridden) {
    const auto form = form_of(line->glyphs[last]);
    check(!form || (form->shape != LetterShape::initial && form->shape != LetterShape::medial),
          "the last letter kept does not join one cut off");
  }
  auto whole = arrange_line(text, page, kMaxLineBytes);
  check(whole.ok(), "the whole line shows");
  for (std::size_t i = 0; i < whole->cells.size(); ++i) {
    const auto form = form_of(whole->glyphs[i]);
    if (!form || form->base[1] == 0) continue;
    // A ligature's cell comes from its alef; its lam is the last lam before.
    const std::size_t alef = whole->sources[i];
    std::size_t lam = alef;
    while (lam > 0 && points[lam] != form->base[0]) --lam;
    check(points[lam] == form->base[0] && !(lam < line->kept && line->kept <= alef),
          "no cut inside a ligature");
  }
  auto alone = arrange_line(prefix(text, line->kept), page, columns);
  check(alone.ok(), "the kept part shows alone");
  if (alone->right_to_left == line->right_to_left)
    check(alone->cells == line->cells, "a cut shows what the kept part shows alone");
  return 0;
}
