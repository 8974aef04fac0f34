// The code pages a pole display shows its characters in, and what the shell
// knows of Arabic letter forms to fit text into them. The tables are made at
// build time from Python's codecs and Unicode database (code_pages.py).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tevara::devices {

// A letter's position in its word, as its presentation form shows it.
enum class LetterShape : std::uint8_t { isolated, final, initial, medial };

class CodePage {
 public:
  int number() const;
  std::string_view name() const;

  // The byte that shows `c`, when the code page has it (never a control byte).
  std::optional<std::uint8_t> byte_for(char32_t c) const;
  // The character that byte shows, when it shows one.
  std::optional<char32_t> char_at(std::uint8_t byte) const;

 private:
  friend const CodePage* find_code_page(int number);
  explicit CodePage(std::size_t index) : index_(index) {}
  std::size_t index_;
};

// 864, 1256 or 720; nullptr for any other number.
const CodePage* find_code_page(int number);
// The numbers find_code_page knows, in the order of its table.
std::span<const int> code_page_numbers();

// The presentation form `form` of an Arabic letter: its base letters (one,
// or two for a lam-alef ligature; the second is 0 otherwise) and its shape.
struct FormOf {
  char32_t base[2];
  LetterShape shape;
};
std::optional<FormOf> form_of(char32_t form);

// The presentation form of the letter (or lam-alef pair) `base` in `shape`,
// when Unicode has one.
std::optional<char32_t> form_for(const char32_t (&base)[2], LetterShape shape);

// The value of an Arabic-script decimal digit (U+0660-U+0669, U+06F0-U+06F9).
std::optional<int> arabic_digit_value(char32_t c);

// The sign that shows for `c` on a code page without it, as the ASCII digit
// shows for an Arabic-Indic one: the percent sign "%" and the Arabic "٪"
// (U+066A) for each other (864 has only the Arabic one, 1256 and 720 only
// "%"), and the Arabic decimal and thousands separators (U+066B, U+066C, as
// amounts are written in Arabic) as "." and ",".
std::optional<char32_t> sign_stand_in(char32_t c);

}  // namespace tevara::devices
