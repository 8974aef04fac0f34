#include "devices/code_page.h"

#include <algorithm>
#include <array>
#include <vector>

#include "devices/code_page_data.h"

namespace tevara::devices {
namespace {

using data::kNoChar;

// The reverse of one code page: its characters, sorted, with their bytes.
struct Reverse {
  std::vector<std::pair<char32_t, std::uint8_t>> pairs;
};

const std::vector<Reverse>& reverses() {
  static const std::vector<Reverse> all = [] {
    std::vector<Reverse> out(data::kCodePageTableCount);
    for (std::size_t i = 0; i < data::kCodePageTableCount; ++i) {
      const auto& table = data::kCodePageTables[i].to_unicode;
      for (int byte = 0; byte < 256; ++byte) {
        if (table[byte] != kNoChar)
          out[i].pairs.emplace_back(table[byte], static_cast<std::uint8_t>(byte));
      }
      std::sort(out[i].pairs.begin(), out[i].pairs.end());
    }
    return out;
  }();
  return all;
}

const std::vector<int>& numbers() {
  static const std::vector<int> all = [] {
    std::vector<int> out;
    for (std::size_t i = 0; i < data::kCodePageTableCount; ++i)
      out.push_back(data::kCodePageTables[i].number);
    return out;
  }();
  return all;
}

}  // namespace

int CodePage::number() const {
  return data::kCodePageTables[index_].number;
}

std::string_view CodePage::name() const {
  return data::kCodePageTables[index_].name;
}

std::optional<std::uint8_t> CodePage::byte_for(char32_t c) const {
  const auto& pairs = reverses()[index_].pairs;
  const auto it = std::lower_bound(pairs.begin(), pairs.end(), c,
                                   [](const auto& pair, char32_t key) { return pair.first < key; });
  // A character that two bytes show takes the first of them.
  if (it == pairs.end() || it->first != c) return std::nullopt;
  return it->second;
}

std::optional<char32_t> CodePage::char_at(std::uint8_t byte) const {
  const char32_t c = data::kCodePageTables[index_].to_unicode[byte];
  if (c == kNoChar) return std::nullopt;
  return c;
}

const CodePage* find_code_page(int number) {
  static const std::vector<CodePage> pages = [] {
    std::vector<CodePage> out;
    for (std::size_t i = 0; i < data::kCodePageTableCount; ++i) out.push_back(CodePage(i));
    return out;
  }();
  for (std::size_t i = 0; i < data::kCodePageTableCount; ++i)
    if (data::kCodePageTables[i].number == number) return &pages[i];
  return nullptr;
}

std::span<const int> code_page_numbers() {
  return numbers();
}

std::optional<FormOf> form_of(char32_t form) {
  const auto* begin = data::kPresentationForms;
  const auto* end = begin + data::kPresentationFormCount;
  const auto* it = std::lower_bound(
      begin, end, form, [](const data::PresentationForm& f, char32_t key) { return f.form < key; });
  if (it == end || it->form != form) return std::nullopt;
  return FormOf{{it->base[0], it->base[1]}, static_cast<LetterShape>(it->shape)};
}

std::optional<char32_t> form_for(const char32_t (&base)[2], LetterShape shape) {
  // The forms of one letter lie together but not in one order of shapes:
  // a linear look is plenty for a table of a few hundred rows.
  for (std::size_t i = 0; i < data::kPresentationFormCount; ++i) {
    const auto& f = data::kPresentationForms[i];
    if (f.base[0] == base[0] && f.base[1] == base[1] && f.shape == static_cast<std::uint8_t>(shape))
      return f.form;
  }
  return std::nullopt;
}

std::optional<int> arabic_digit_value(char32_t c) {
  for (std::size_t i = 0; i < data::kDecimalDigitCount; ++i)
    if (data::kDecimalDigits[i].digit == c) return data::kDecimalDigits[i].value;
  return std::nullopt;
}

std::optional<char32_t> sign_stand_in(char32_t c) {
  switch (c) {
    case U'%':
      return U'\u066A';
    case U'\u066A':
      return U'%';
    case U'\u066B':
      return U'.';
    case U'\u066C':
      return U',';
    default:
      return std::nullopt;
  }
}

}  // namespace tevara::devices
