#include "escpos/escpos.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace tevara::escpos {
namespace {

using ::testing::ElementsAreArray;

struct Px {
  std::uint8_t r, g, b, a;
};

Bytes image(const std::vector<Px>& pixels) {
  Bytes out;
  for (const Px& p : pixels) out.insert(out.end(), {p.r, p.g, p.b, p.a});
  return out;
}

Bytes solid(std::uint64_t w, std::uint64_t h, Px p) {
  return image(std::vector<Px>(static_cast<std::size_t>(w * h), p));
}

// Raster bytes of a single-chunk stream without drawer pulse.
Bytes raster_of(const Bytes& stream, std::size_t raster_len) {
  return Bytes(stream.begin() + 13, stream.begin() + 13 + static_cast<std::ptrdiff_t>(raster_len));
}

constexpr Px kBlack{0, 0, 0, 255};
constexpr Px kWhite{255, 255, 255, 255};
constexpr Px kClearRed{255, 0, 0, 0};

TEST(EncodeReceipt, WorkedExampleByteForByte) {
  std::vector<Px> px(10, kBlack);
  px.push_back(kBlack);
  px.insert(px.end(), 9, kClearRed);
  const Bytes expected = {0x1B, 0x40, 0x1B, 0x61, 0x00, 0x1D, 0x76, 0x30, 0x00, 0x02, 0x00, 0x02,
                          0x00, 0xFF, 0xC0, 0x80, 0x00, 0x1B, 0x64, 0x04, 0x1D, 0x56, 0x42, 0x00};
  auto out = encode_receipt(10, 2, image(px), {});
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_THAT(*out, ElementsAreArray(expected));

  Bytes with_drawer = expected;
  with_drawer.insert(with_drawer.begin() + 2, {0x1B, 0x70, 0x00, 0x19, 0xFA});
  auto drawer = encode_receipt(10, 2, image(px), {.cut = true, .drawer = true, .threshold = 160});
  ASSERT_TRUE(drawer.ok());
  EXPECT_THAT(*drawer, ElementsAreArray(with_drawer));
}

TEST(EncodeReceipt, DrawerOnlyStreamAndPulse) {
  EXPECT_THAT(drawer_only_stream(), ElementsAreArray({0x1B, 0x40, 0x1B, 0x70, 0x00, 0x19, 0xFA}));
  EXPECT_THAT(drawer_pulse(), ElementsAreArray({0x1B, 0x70, 0x00, 0x19, 0xFA}));
}

TEST(EncodeReceipt, NoCutEndsWithFeed) {
  auto out = encode_receipt(2, 1, solid(2, 1, kBlack), {.cut = false, .drawer = true});
  ASSERT_TRUE(out.ok());
  EXPECT_THAT(*out,
              ElementsAreArray({0x1B, 0x40, 0x1B, 0x70, 0x00, 0x19, 0xFA, 0x1B, 0x61, 0x00, 0x1D,
                                0x76, 0x30, 0x00, 0x01, 0x00, 0x01, 0x00, 0xC0, 0x1B, 0x64, 0x04}));
}

// One pixel, one threshold: is its bit set?
struct PixelCase {
  const char* name;
  Px px;
  std::uint8_t threshold;
  bool black;
};

TEST(EncodeReceipt, PixelRules) {
  const PixelCase cases[] = {
      {"alpha 127 black is white", {0, 0, 0, 127}, 160, false},
      {"alpha 128 black is black", {0, 0, 0, 128}, 160, true},
      {"alpha 128 white is white", {255, 255, 255, 128}, 160, false},
      {"L equal to threshold is white", {160, 160, 160, 255}, 160, false},
      {"L one below threshold is black", {159, 159, 159, 255}, 160, true},
      {"pure white never black", {255, 255, 255, 255}, 255, false},
      {"254 grey below 255", {254, 254, 254, 255}, 255, true},
      {"threshold 0 black is white", {0, 0, 0, 255}, 0, false},
      {"red L=76 black at 160", {255, 0, 0, 255}, 160, true},
      {"red L=76 white at 76", {255, 0, 0, 255}, 76, false},
      {"red L=76 black at 77", {255, 0, 0, 255}, 77, true},
      {"green L=149 black at 160", {0, 255, 0, 255}, 160, true},
      {"green L=149 white at 149", {0, 255, 0, 255}, 149, false},
      {"blue L=29 black at 160", {0, 0, 255, 255}, 160, true},
      {"blue L=29 white at 29", {0, 0, 255, 255}, 29, false},
      // 299 + 587 + 114 = 1000: (1,1,1) has L = 1 exactly; truncation matters
      // for (1,1,0): sum 886 -> L = 0.
      {"truncated luma 0 white at 0", {1, 1, 0, 255}, 0, false},
      {"truncated luma 0 black at 1", {1, 1, 0, 255}, 1, true},
      {"luma 1 white at 1", {1, 1, 1, 255}, 1, false},
  };
  for (const PixelCase& c : cases) {
    // Put the pixel at every position of a 9-pixel row to exercise both the
    // eight-pixel path and the tail.
    for (int x = 0; x < 9; ++x) {
      std::vector<Px> row(9, Px{255, 255, 255, 255});
      row[static_cast<std::size_t>(x)] = c.px;
      auto out = encode_receipt(9, 1, image(row), {.threshold = c.threshold});
      ASSERT_TRUE(out.ok()) << c.name;
      Bytes expected = {0, 0};
      if (c.black) expected[static_cast<std::size_t>(x / 8)] = 0x80 >> (x % 8);
      EXPECT_THAT(raster_of(*out, 2), ElementsAreArray(expected)) << c.name << " at x=" << x;
    }
  }
}

TEST(EncodeReceipt, ThresholdZeroKeepsFramingAndCut) {
  auto out = encode_receipt(3, 2, solid(3, 2, kBlack), {.threshold = 0});
  ASSERT_TRUE(out.ok());
  EXPECT_THAT(*out,
              ElementsAreArray({0x1B, 0x40, 0x1B, 0x61, 0x00, 0x1D, 0x76, 0x30, 0x00, 0x01, 0x00,
                                0x02, 0x00, 0x00, 0x00, 0x1B, 0x64, 0x04, 0x1D, 0x56, 0x42, 0x00}));
}

TEST(EncodeReceipt, Widths) {
  struct Case {
    std::uint64_t width;
    Bytes row;
  };
  const Case cases[] = {{1, {0x80}},       {7, {0xFE}},        {8, {0xFF}},
                        {9, {0xFF, 0x80}}, {16, {0xFF, 0xFF}}, {17, {0xFF, 0xFF, 0x80}}};
  for (const Case& c : cases) {
    auto out = encode_receipt(c.width, 2, solid(c.width, 2, kBlack), {});
    ASSERT_TRUE(out.ok());
    const std::size_t a = c.row.size();
    EXPECT_EQ((*out)[9], a) << c.width;
    Bytes both = c.row;
    both.insert(both.end(), c.row.begin(), c.row.end());
    EXPECT_THAT(raster_of(*out, 2 * a), ElementsAreArray(both)) << c.width;
  }
}

// Walks the GS v 0 chunks of a stream and returns their row counts.
std::vector<std::uint64_t> chunk_rows(const Bytes& s, std::uint64_t a) {
  std::vector<std::uint64_t> rows;
  std::size_t i = 5;  // after ESC @ and ESC a 0
  while (i + 8 <= s.size() && s[i] == 0x1D && s[i + 1] == 0x76) {
    EXPECT_EQ(s[i + 2], 0x30);
    EXPECT_EQ(s[i + 3], 0x00);
    EXPECT_EQ(s[i + 4] | (s[i + 5] << 8), a);
    const std::uint64_t n = s[i + 6] | (s[i + 7] << 8);
    rows.push_back(n);
    i += 8 + static_cast<std::size_t>(n * a);
  }
  EXPECT_EQ(Bytes(s.begin() + static_cast<std::ptrdiff_t>(i), s.end()),
            Bytes({0x1B, 0x64, 0x04, 0x1D, 0x56, 0x42, 0x00}));
  return rows;
}

TEST(EncodeReceipt, ChunksOfAtMost255Rows) {
  struct Case {
    std::uint64_t height;
    std::vector<std::uint64_t> rows;
  };
  const Case cases[] = {{1, {1}},          {255, {255}},         {256, {255, 1}},
                        {510, {255, 255}}, {511, {255, 255, 1}}, {1000, {255, 255, 255, 235}}};
  for (const Case& c : cases) {
    auto out = encode_receipt(12, c.height, solid(12, c.height, kBlack), {});
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(chunk_rows(*out, 2), c.rows) << c.height;
    EXPECT_EQ(out->size(), 2 + 3 + 8 * c.rows.size() + c.height * 2 + 3 + 4);
  }
}

TEST(EncodeReceipt, SizeFaultsAreBadRequest) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const Bytes eight = solid(2, 1, kBlack);
  struct Case {
    const char* name;
    std::uint64_t w, h;
    std::size_t len;
  };
  const Case cases[] = {
      {"width 0", 0, 1, 0},
      {"height 0", 1, 0, 0},
      {"one byte short", 2, 1, 7},
      {"one byte long", 2, 1, 9},
      {"w*h overflows", kMax / 2 + 1, 2, 8},
      {"w*h*4 overflows", kMax / 4 + 1, 1, 8},
      // 2^62 * 4 wraps to 0: an empty buffer must not pass.
      {"w*h*4 wraps to zero", std::uint64_t{1} << 62, 1, 0},
  };
  Bytes nine = eight;
  nine.push_back(0);
  for (const Case& c : cases) {
    auto out = encode_receipt(c.w, c.h, std::span<const std::uint8_t>(nine).first(c.len), {});
    ASSERT_FALSE(out.ok()) << c.name;
    EXPECT_EQ(out.error(), "bad_request") << c.name;
  }
}

TEST(EncodeReceipt, RowsOver65535BytesAreRefused) {
  // 524,280 pixels need 65,535 bytes per row; one more pixel needs 65,536.
  const Bytes widest = solid(524280, 1, kBlack);
  auto ok = encode_receipt(524280, 1, widest, {});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ((*ok)[9], 0xFF);
  EXPECT_EQ((*ok)[10], 0xFF);
  const Bytes wider = solid(524281, 1, kWhite);
  auto out = encode_receipt(524281, 1, wider, {});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "bad_request");
}

// The raster of any image equals the pixel-by-pixel definition.
TEST(EncodeReceipt, MatchesPixelDefinitionOnRandomImages) {
  std::mt19937 rng(12345);
  for (std::uint64_t w : {1, 5, 8, 13, 64, 77}) {
    const std::uint64_t h = 3;
    Bytes px(static_cast<std::size_t>(w * h * 4));
    for (auto& b : px) b = static_cast<std::uint8_t>(rng());
    const std::uint8_t t = static_cast<std::uint8_t>(rng());
    const std::uint64_t a = (w + 7) / 8;
    Bytes expected(static_cast<std::size_t>(h * a), 0);
    for (std::uint64_t y = 0; y < h; ++y) {
      for (std::uint64_t x = 0; x < w; ++x) {
        const std::size_t i = static_cast<std::size_t>(4 * (y * w + x));
        const unsigned l = (299u * px[i] + 587u * px[i + 1] + 114u * px[i + 2]) / 1000u;
        if (px[i + 3] >= 128 && l < t) expected[y * a + x / 8] |= 0x80 >> (x % 8);
      }
    }
    auto out = encode_receipt(w, h, px, {.cut = false, .threshold = t});
    ASSERT_TRUE(out.ok());
    EXPECT_THAT(raster_of(*out, expected.size()), ElementsAreArray(expected)) << w;
  }
}

}  // namespace
}  // namespace tevara::escpos
