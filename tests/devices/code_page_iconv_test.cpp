// The display code pages against glibc's iconv, which has 864 and 1256 (not
// 720): both must give every byte the same character, and where the table
// has none, iconv has none either or a control character.
#include <gtest/gtest.h>
#include <iconv.h>

#include "devices/code_page.h"

namespace tevara::devices {
namespace {

std::optional<char32_t> iconv_char(const char* charset, std::uint8_t byte) {
  iconv_t cd = iconv_open("UTF-32LE", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  char in[1] = {static_cast<char>(byte)};
  unsigned char out[8] = {};
  char* in_p = in;
  char* out_p = reinterpret_cast<char*>(out);
  std::size_t in_left = 1, out_left = sizeof out;
  const std::size_t done = iconv(cd, &in_p, &in_left, &out_p, &out_left);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1) || out_left != 4) return std::nullopt;
  return static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
}

TEST(CodePages, AgreeWithGlibcIconv) {
  struct Page {
    int number;
    const char* charset;
  };
  for (const Page& p : {Page{864, "IBM864"}, Page{1256, "WINDOWS-1256"}}) {
    SCOPED_TRACE(p.charset);
    const CodePage* page = find_code_page(p.number);
    ASSERT_NE(page, nullptr);
    int compared = 0;
    for (int b = 0; b < 256; ++b) {
      const auto byte = static_cast<std::uint8_t>(b);
      const auto ours = page->char_at(byte);
      const auto theirs = iconv_char(p.charset, byte);
      if (ours) {
        EXPECT_TRUE(ours == theirs)
            << "byte " << b << ": U+" << std::hex << static_cast<std::uint32_t>(*ours)
            << " here, U+" << static_cast<std::uint32_t>(theirs.value_or(0)) << " in iconv";
        ++compared;
      } else if (theirs) {
        EXPECT_TRUE(*theirs < 0x20 || (*theirs >= 0x7F && *theirs <= 0x9F))
            << "byte " << b << " is U+" << std::hex << static_cast<std::uint32_t>(*theirs)
            << " in iconv";
      }
    }
    EXPECT_GT(compared, 200);
  }
}

}  // namespace
}  // namespace tevara::devices
