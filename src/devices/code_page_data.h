// The generated tables behind code_page.h (code_page_tables.cpp, written at
// build time by code_pages.py). Only code_page.cpp reads them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tevara::devices::data {

inline constexpr char32_t kNoChar = 0xFFFFFFFF;

struct CodePageTable {
  int number;
  const char* name;
  // The character each byte shows; kNoChar for undefined bytes and controls.
  char32_t to_unicode[256];
};

// A positional presentation form of an Arabic letter (or of a lam-alef pair),
// with its shape: 0 isolated, 1 final, 2 initial, 3 medial. Sorted by form.
struct PresentationForm {
  char32_t form;
  char32_t base[2];  // base[1] is 0 for a single letter
  std::uint8_t shape;
};

// A decimal digit of the Arabic script and its value.
struct DecimalDigit {
  char32_t digit;
  std::uint8_t value;
};

extern const CodePageTable kCodePageTables[];
extern const std::size_t kCodePageTableCount;
extern const PresentationForm kPresentationForms[];
extern const std::size_t kPresentationFormCount;
extern const DecimalDigit kDecimalDigits[];
extern const std::size_t kDecimalDigitCount;

}  // namespace tevara::devices::data
