#include "devices/pole_text.h"

#include <fribidi.h>

#include <array>
#include <optional>

#include "lib/url/encoding.h"

namespace tevara::devices {
namespace {

using Text = std::vector<FriBidiChar>;

// The code points of well-formed UTF-8 (FriBidi's own reader would bring
// every one of its character sets into the executable).
Text code_points_of(std::string_view utf8) {
  Text out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    FriBidiChar c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.push_back(c);
    i += length;
  }
  return out;
}

constexpr std::array<LetterShape, 4> kShapes = {LetterShape::isolated, LetterShape::final,
                                                LetterShape::initial, LetterShape::medial};

// Where a code page lacks a letter's form, the forms to try instead, nearest
// look first: a final or an initial letter is most like the isolated or the
// medial one that shares its joined side.
std::array<LetterShape, 4> nearest_shapes(LetterShape shape) {
  switch (shape) {
    case LetterShape::isolated:
      return {LetterShape::isolated, LetterShape::final, LetterShape::initial, LetterShape::medial};
    case LetterShape::final:
      return {LetterShape::final, LetterShape::isolated, LetterShape::medial, LetterShape::initial};
    case LetterShape::initial:
      return {LetterShape::initial, LetterShape::medial, LetterShape::isolated, LetterShape::final};
    case LetterShape::medial:
      return {LetterShape::medial, LetterShape::initial, LetterShape::final, LetterShape::isolated};
  }
  return kShapes;
}

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool in_arabic_blocks(char32_t c) {
  return (c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) ||
         (c >= 0x08A0 && c <= 0x08FF);
}

// What a code point of the line is to the display.
enum class Kind : std::uint8_t {
  visible,     // takes a cell
  format,      // direction marks, embeddings, isolates, joiners: no cell
  vowel_mark,  // an Arabic mark: left out
  other_mark,  // any other combining mark: cannot be shown
};

Kind kind_of(char32_t c, FriBidiCharType type) {
  if (FRIBIDI_IS_EXPLICIT_OR_BN(type) || FRIBIDI_IS_ISOLATE(type) || c == FRIBIDI_CHAR_LRM ||
      c == FRIBIDI_CHAR_RLM || c == 0x061C /* ARABIC LETTER MARK */)
    return Kind::format;
  if (type == FRIBIDI_TYPE_NSM) return in_arabic_blocks(c) ? Kind::vowel_mark : Kind::other_mark;
  return Kind::visible;
}

enum class Miss { none, character, ligature };

// The byte that shows `c` (a character after joining), or the nearest the
// code page has.
std::optional<std::uint8_t> cell_for(char32_t c, const CodePage& page, Miss* miss) {
  if (auto byte = page.byte_for(c)) return byte;
  if (const auto form = form_of(c)) {
    for (LetterShape shape : nearest_shapes(form->shape)) {
      if (const auto other = form_for(form->base, shape))
        if (auto byte = page.byte_for(*other)) return byte;
    }
    if (form->base[1] != 0) {
      // A lam-alef ligature the code page lacks: the line is joined again
      // without ligatures.
      *miss = Miss::ligature;
      return std::nullopt;
    }
    if (auto byte = page.byte_for(form->base[0])) return byte;
  } else {
    // A letter that joining left as it was: any of its forms.
    const char32_t base[2] = {c, 0};
    for (LetterShape shape : kShapes) {
      if (const auto other = form_for(base, shape))
        if (auto byte = page.byte_for(*other)) return byte;
    }
  }
  if (const auto value = arabic_digit_value(c))
    if (auto byte = page.byte_for(U'0' + static_cast<char32_t>(*value))) return byte;
  if (const auto sign = sign_stand_in(c))
    if (auto byte = page.byte_for(*sign)) return byte;
  *miss = Miss::character;
  return std::nullopt;
}

struct Analysis {
  Text text;
  std::vector<FriBidiCharType> types;
  std::vector<Kind> kinds;
  FriBidiParType direction = FRIBIDI_PAR_RTL;
};

// Shapes and orders text[0, length) in the line's direction and maps it to
// the code page. Cells are appended in visual order.
// `cell_starts`, when given, gets the index of the code point where each
// cell starts: a ligature's cell starts at its first letter.
Miss lay_out(const Analysis& line, std::size_t length, bool ligatures, const CodePage& page,
             ArrangedLine* out, std::vector<bool>* cell_starts = nullptr) {
  const auto n = static_cast<FriBidiStrIndex>(length);
  Text text(line.text.begin(), line.text.begin() + static_cast<std::ptrdiff_t>(length));
  std::vector<FriBidiCharType> types(line.types.begin(),
                                     line.types.begin() + static_cast<std::ptrdiff_t>(length));
  std::vector<FriBidiBracketType> brackets(length);
  std::vector<FriBidiLevel> levels(length);
  std::vector<FriBidiArabicProp> joining(length);
  std::vector<FriBidiStrIndex> map(length);
  out->cells.clear();
  out->glyphs.clear();
  out->sources.clear();
  if (length == 0) return Miss::none;

  fribidi_get_bracket_types(text.data(), n, types.data(), brackets.data());
  FriBidiParType direction = line.direction;
  if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &direction,
                                          levels.data()) == 0)
    return Miss::character;
  fribidi_get_joining_types(text.data(), n, joining.data());
  fribidi_join_arabic(types.data(), n, levels.data(), joining.data());
  FriBidiFlags flags =
      FRIBIDI_FLAG_SHAPE_MIRRORING | FRIBIDI_FLAG_REORDER_NSM | FRIBIDI_FLAG_SHAPE_ARAB_PRES;
  if (ligatures) flags |= FRIBIDI_FLAG_SHAPE_ARAB_LIGA;
  fribidi_shape(flags, levels.data(), n, joining.data(), text.data());
  for (FriBidiStrIndex i = 0; i < n; ++i) map[static_cast<std::size_t>(i)] = i;
  if (fribidi_reorder_line(flags, types.data(), n, 0, direction, levels.data(), text.data(),
                           map.data()) == 0)
    return Miss::character;

  for (std::size_t i = 0; i < length; ++i) {
    const char32_t c = text[i];
    const auto source = static_cast<std::size_t>(map[i]);
    if (line.kinds[source] == Kind::format || line.kinds[source] == Kind::vowel_mark) continue;
    if (c == FRIBIDI_CHAR_FILL) {
      // The place a ligature's first letter left: the ligature's cell starts here.
      if (cell_starts) (*cell_starts)[source] = true;
      continue;
    }
    if (line.kinds[source] == Kind::other_mark) return Miss::character;
    Miss miss = Miss::none;
    const auto byte = cell_for(c, page, &miss);
    if (!byte) return miss;
    out->cells.push_back(*byte);
    out->glyphs.push_back(c);
    out->sources.push_back(source);
    const auto form = form_of(c);
    if (cell_starts && !(form && form->base[1] != 0)) (*cell_starts)[source] = true;
  }
  return Miss::none;
}

}  // namespace

Result<ArrangedLine> arrange_line(std::string_view utf8, const CodePage& page,
                                  std::size_t columns) {
  if (utf8.size() > kMaxLineBytes || !url::is_well_formed_utf8(utf8))
    return fail(Code::bad_request);
  Analysis line;
  line.text = code_points_of(utf8);
  const auto n = static_cast<FriBidiStrIndex>(line.text.size());
  for (char32_t c : line.text)
    if (is_control(c)) return fail(Code::text_not_displayable);
  line.types.resize(line.text.size());
  fribidi_get_bidi_types(line.text.data(), n, line.types.data());
  line.kinds.reserve(line.text.size());
  for (std::size_t i = 0; i < line.text.size(); ++i)
    line.kinds.push_back(kind_of(line.text[i], line.types[i]));
  // Every cut of the line keeps the whole line's direction.
  const FriBidiParType found = fribidi_get_par_direction(line.types.data(), n);
  line.direction = found == FRIBIDI_PAR_LTR ? FRIBIDI_PAR_LTR : FRIBIDI_PAR_RTL;

  ArrangedLine out;
  out.right_to_left = line.direction == FRIBIDI_PAR_RTL;
  out.length = line.text.size();
  // The whole line first: every character must be one the display shows,
  // also those a cut leaves out.
  bool ligatures = true;
  std::vector<bool> cell_starts(line.text.size(), false);
  Miss miss = lay_out(line, line.text.size(), ligatures, page, &out, &cell_starts);
  if (miss == Miss::ligature) {
    ligatures = false;
    cell_starts.assign(line.text.size(), false);
    miss = lay_out(line, line.text.size(), ligatures, page, &out, &cell_starts);
  }
  if (miss != Miss::none) return fail(Code::text_not_displayable);
  out.kept = line.text.size();
  if (out.cells.size() <= columns) return out;

  // The cut: where the first cell that does not fit starts.
  std::size_t cut = 0;
  std::size_t cells = 0;
  for (std::size_t i = 0; i < line.text.size(); ++i) {
    if (!cell_starts[i]) continue;
    if (cells == columns) {
      cut = i;
      break;
    }
    ++cells;
  }
  // What takes no cell at the cut goes with the rest: a joiner there (also
  // one behind a vowel mark or a direction mark) would join the last letter
  // to one that is gone.
  while (cut > 0 &&
         (line.kinds[cut - 1] == Kind::format || line.kinds[cut - 1] == Kind::vowel_mark))
    --cut;
  miss = lay_out(line, cut, ligatures, page, &out);
  if (miss != Miss::none || out.cells.size() > columns) return fail(Code::text_not_displayable);
  out.kept = cut;
  return out;
}

}  // namespace tevara::devices
