#include "escpos/escpos.h"

#include "escpos/raster_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if defined(__x86_64__) || defined(_M_X64)
#include <cpuid.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

namespace tevara::escpos {

void PrintTo(RasterPath path, std::ostream* os) {
  *os << raster_path_name(path);
}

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

// Every test runs on each raster path this build and processor have; the
// vector paths must give the scalar path's bytes.
class EncodeReceipt : public ::testing::TestWithParam<RasterPath> {
 protected:
  void SetUp() override {
    if (!raster_path_supported(GetParam())) {
      GTEST_SKIP() << "this processor has no " << raster_path_name(GetParam());
    }
  }
  Result<Bytes> encode(std::uint64_t w, std::uint64_t h, std::span<const std::uint8_t> rgba,
                       const ReceiptOptions& options) const {
    return encode_receipt_on(GetParam(), w, h, rgba, options);
  }
};

INSTANTIATE_TEST_SUITE_P(Paths, EncodeReceipt, ::testing::ValuesIn(kRasterPaths),
                         [](const auto& info) {
                           return std::string(raster_path_name(info.param));
                         });

TEST_P(EncodeReceipt, WorkedExampleByteForByte) {
  std::vector<Px> px(10, kBlack);
  px.push_back(kBlack);
  px.insert(px.end(), 9, kClearRed);
  const Bytes expected = {0x1B, 0x40, 0x1B, 0x61, 0x00, 0x1D, 0x76, 0x30, 0x00, 0x02, 0x00, 0x02,
                          0x00, 0xFF, 0xC0, 0x80, 0x00, 0x1B, 0x64, 0x04, 0x1D, 0x56, 0x42, 0x00};
  auto out = encode(10, 2, image(px), {});
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_THAT(*out, ElementsAreArray(expected));

  Bytes with_drawer = expected;
  with_drawer.insert(with_drawer.begin() + 2, {0x1B, 0x70, 0x00, 0x19, 0xFA});
  auto drawer = encode(10, 2, image(px), {.cut = true, .drawer = true, .threshold = 160});
  ASSERT_TRUE(drawer.ok());
  EXPECT_THAT(*drawer, ElementsAreArray(with_drawer));
}

TEST(DrawerStream, DrawerOnlyStreamAndPulse) {
  EXPECT_THAT(drawer_only_stream(), ElementsAreArray({0x1B, 0x40, 0x1B, 0x70, 0x00, 0x19, 0xFA}));
  EXPECT_THAT(drawer_pulse(), ElementsAreArray({0x1B, 0x70, 0x00, 0x19, 0xFA}));
}

TEST_P(EncodeReceipt, NoCutEndsWithFeed) {
  auto out = encode(2, 1, solid(2, 1, kBlack), {.cut = false, .drawer = true});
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

TEST_P(EncodeReceipt, PixelRules) {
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
  // Put the pixel at every position of a 41-pixel row: the vector paths'
  // blocks of 16 and 32 pixels, and the tails after them.
  constexpr int kRow = 41;
  constexpr std::size_t kRowBytes = (kRow + 7) / 8;
  for (const PixelCase& c : cases) {
    for (int x = 0; x < kRow; ++x) {
      std::vector<Px> row(kRow, Px{255, 255, 255, 255});
      row[static_cast<std::size_t>(x)] = c.px;
      auto out = encode(kRow, 1, image(row), {.threshold = c.threshold});
      ASSERT_TRUE(out.ok()) << c.name;
      Bytes expected(kRowBytes, 0);
      if (c.black) expected[static_cast<std::size_t>(x / 8)] = 0x80 >> (x % 8);
      EXPECT_THAT(raster_of(*out, kRowBytes), ElementsAreArray(expected))
          << c.name << " at x=" << x;
    }
  }
}

TEST_P(EncodeReceipt, ThresholdZeroKeepsFramingAndCut) {
  auto out = encode(3, 2, solid(3, 2, kBlack), {.threshold = 0});
  ASSERT_TRUE(out.ok());
  EXPECT_THAT(*out,
              ElementsAreArray({0x1B, 0x40, 0x1B, 0x61, 0x00, 0x1D, 0x76, 0x30, 0x00, 0x01, 0x00,
                                0x02, 0x00, 0x00, 0x00, 0x1B, 0x64, 0x04, 0x1D, 0x56, 0x42, 0x00}));
}

TEST_P(EncodeReceipt, Widths) {
  struct Case {
    std::uint64_t width;
    Bytes row;
  };
  const Case cases[] = {{1, {0x80}},       {7, {0xFE}},        {8, {0xFF}},
                        {9, {0xFF, 0x80}}, {16, {0xFF, 0xFF}}, {17, {0xFF, 0xFF, 0x80}}};
  for (const Case& c : cases) {
    auto out = encode(c.width, 2, solid(c.width, 2, kBlack), {});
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

TEST_P(EncodeReceipt, ChunksOfAtMost255Rows) {
  struct Case {
    std::uint64_t height;
    std::vector<std::uint64_t> rows;
  };
  const Case cases[] = {{1, {1}},          {255, {255}},         {256, {255, 1}},
                        {510, {255, 255}}, {511, {255, 255, 1}}, {1000, {255, 255, 255, 235}}};
  for (const Case& c : cases) {
    auto out = encode(12, c.height, solid(12, c.height, kBlack), {});
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(chunk_rows(*out, 2), c.rows) << c.height;
    EXPECT_EQ(out->size(), 2 + 3 + 8 * c.rows.size() + c.height * 2 + 3 + 4);
  }
}

TEST_P(EncodeReceipt, SizeFaultsAreBadRequest) {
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
    auto out = encode(c.w, c.h, std::span<const std::uint8_t>(nine).first(c.len), {});
    ASSERT_FALSE(out.ok()) << c.name;
    EXPECT_EQ(out.error().text(), "bad_request") << c.name;
  }
}

TEST_P(EncodeReceipt, RowsOver65535BytesAreRefused) {
  // 524,280 pixels need 65,535 bytes per row; one more pixel needs 65,536.
  const Bytes widest = solid(524280, 1, kBlack);
  auto ok = encode(524280, 1, widest, {});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ((*ok)[9], 0xFF);
  EXPECT_EQ((*ok)[10], 0xFF);
  const Bytes wider = solid(524281, 1, kWhite);
  auto out = encode(524281, 1, wider, {});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().text(), "bad_request");
}

// For each threshold t, colours whose 299r + 587g + 114b is 1000t - 2 to
// 1000t + 2 (as far as such colours exist): the edge of the rule.
const std::vector<std::vector<std::array<std::uint8_t, 3>>>& colours_near_limit() {
  static const auto table = [] {
    std::vector<std::vector<std::array<std::uint8_t, 3>>> near(256);
    unsigned found[256][5] = {};
    for (unsigned r = 0; r < 256; ++r) {
      for (unsigned g = 0; g < 256; ++g) {
        for (unsigned b = 0; b < 256; ++b) {
          const unsigned sum = 299 * r + 587 * g + 114 * b;
          const unsigned t = (sum + 2) / 1000;
          const unsigned d = sum + 2 - 1000 * t;  // sum - 1000t + 2
          if (t < 256 && d <= 4 && found[t][d]++ < 8) {
            near[t].push_back({static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                               static_cast<std::uint8_t>(b)});
          }
        }
      }
    }
    for (unsigned t = 0; t < 256; ++t) {
      near[t].push_back({static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(t),
                         static_cast<std::uint8_t>(t)});
    }
    return near;
  }();
  return table;
}

// The raster of any image equals the pixel-by-pixel definition: random
// pixels, and pixels on the edges of the rule (luma at and beside the
// threshold, alpha 127 and 128), at widths around the vector blocks.
TEST_P(EncodeReceipt, MatchesPixelDefinitionOnRandomImages) {
  std::mt19937 rng(12345);
  for (std::uint64_t w : {1, 5, 8, 13, 15, 16, 17, 31, 32, 33, 47, 64, 77, 384, 576}) {
    for (const int t : {0, 1, 100, 160, 254, 255, -1}) {
      const std::uint8_t threshold =
          static_cast<std::uint8_t>(t < 0 ? rng() : static_cast<unsigned>(t));
      const std::uint64_t h = 3;
      Bytes px(static_cast<std::size_t>(w * h * 4));
      for (std::size_t i = 0; i < px.size(); i += 4) {
        const unsigned kind = rng() % 3;
        for (std::size_t k = 0; k < 4; ++k) px[i + k] = static_cast<std::uint8_t>(rng());
        if (kind == 1) {  // 299r + 587g + 114b within two of 1000 * threshold
          const auto& near = colours_near_limit()[threshold];
          const std::array<std::uint8_t, 3>& c = near[rng() % near.size()];
          std::copy(c.begin(), c.end(), px.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (kind == 2) {
          px[i + 3] = static_cast<std::uint8_t>(127 + rng() % 2);
        }
      }
      const std::uint64_t a = (w + 7) / 8;
      Bytes expected(static_cast<std::size_t>(h * a), 0);
      for (std::uint64_t y = 0; y < h; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) {
          const std::size_t i = static_cast<std::size_t>(4 * (y * w + x));
          const unsigned l = (299u * px[i] + 587u * px[i + 1] + 114u * px[i + 2]) / 1000u;
          if (px[i + 3] >= 128 && l < threshold) expected[y * a + x / 8] |= 0x80 >> (x % 8);
        }
      }
      auto out = encode(w, h, px, {.cut = false, .threshold = threshold});
      ASSERT_TRUE(out.ok());
      EXPECT_THAT(raster_of(*out, expected.size()), ElementsAreArray(expected))
          << "width " << w << ", threshold " << int{threshold};
    }
  }
}

// What a printer puts on paper from a stream of GS v 0 images and ESC J feeds
// (rows of a bytes each, a fed row all zero); fails on any other command
// between "ESC @ ESC a 0" and the closing "ESC d 4 GS V 66 0".
std::vector<Bytes> paper_rows(const Bytes& s, std::size_t a) {
  std::vector<Bytes> rows;
  EXPECT_THAT(Bytes(s.begin(), s.begin() + 5), ElementsAreArray({0x1B, 0x40, 0x1B, 0x61, 0x00}));
  std::size_t i = 5;
  while (i + 3 <= s.size()) {
    if (s[i] == 0x1B && s[i + 1] == 0x4A) {
      EXPECT_GT(s[i + 2], 0) << "an empty feed at " << i;
      rows.insert(rows.end(), s[i + 2], Bytes(a, 0));
      i += 3;
    } else if (i + 8 <= s.size() && s[i] == 0x1D && s[i + 1] == 0x76) {
      EXPECT_EQ(s[i + 4] | (s[i + 5] << 8), a);
      const std::size_t n = s[i + 6] | (s[i + 7] << 8);
      EXPECT_TRUE(n >= 1 && n <= 255) << n;
      for (std::size_t r = 0; r < n; ++r) {
        const auto from = s.begin() + static_cast<std::ptrdiff_t>(i + 8 + r * a);
        rows.emplace_back(from, from + static_cast<std::ptrdiff_t>(a));
      }
      i += 8 + n * a;
    } else {
      break;
    }
  }
  EXPECT_EQ(Bytes(s.begin() + static_cast<std::ptrdiff_t>(i), s.end()),
            Bytes({0x1B, 0x64, 0x04, 0x1D, 0x56, 0x42, 0x00}));
  return rows;
}

// A w x h image whose listed rows carry ink (a black pixel at the row's
// number modulo w), all other rows white paper.
Bytes rows_image(std::uint64_t w, std::uint64_t h, const std::vector<std::uint64_t>& inked) {
  Bytes px = solid(w, h, kWhite);
  for (const std::uint64_t y : inked) {
    const std::size_t i = static_cast<std::size_t>(4 * (y * w + y % w));
    px[i] = px[i + 1] = px[i + 2] = 0;
  }
  return px;
}

TEST_P(EncodeReceipt, CompactFeedsBlankRuns) {
  const ReceiptOptions compact{.compact = true};
  // 96 dots, a = 12: one blank row (12 bytes) already outweighs a feed and a
  // chunk header (3 + 8).
  auto out = encode(96, 5, rows_image(96, 5, {0, 2}), compact);
  ASSERT_TRUE(out.ok());
  Bytes expected = {0x1B, 0x40, 0x1B, 0x61, 0x00, 0x1D, 0x76, 0x30, 0x00, 12, 0, 1, 0};
  expected.push_back(0x80);
  expected.insert(expected.end(), 11, 0);
  expected.insert(expected.end(), {0x1B, 0x4A, 1, 0x1D, 0x76, 0x30, 0x00, 12, 0, 1, 0});
  expected.push_back(0x20);
  expected.insert(expected.end(), 11, 0);
  expected.insert(expected.end(), {0x1B, 0x4A, 2, 0x1B, 0x64, 0x04, 0x1D, 0x56, 0x42, 0x00});
  EXPECT_THAT(*out, ElementsAreArray(expected));

  // Blank paper keeps one raster row (the paper's width) and feeds the rest,
  // 255 rows per command at most. With the drawer and without the cut.
  out = encode(96, 300, solid(96, 300, kWhite), {.cut = false, .drawer = true, .compact = true});
  ASSERT_TRUE(out.ok());
  expected = {0x1B, 0x40, 0x1B, 0x70, 0x00, 0x19, 0xFA, 0x1B, 0x61,
              0x00, 0x1D, 0x76, 0x30, 0x00, 12,   0,    1,    0};
  expected.insert(expected.end(), 12, 0);
  expected.insert(expected.end(), {0x1B, 0x4A, 255, 0x1B, 0x4A, 44, 0x1B, 0x64, 0x04});
  EXPECT_THAT(*out, ElementsAreArray(expected));
}

TEST_P(EncodeReceipt, CompactKeepsRunsThatFeedsWouldNotShorten) {
  // 8 dots, a = 1: a run of 11 blank rows is 11 bytes, no more than a feed
  // and a header; 12 are more.
  const struct {
    std::uint64_t height;
    std::vector<std::uint64_t> inked;
    bool shorter;
  } cases[] = {
      {13, {0, 12}, false}, {14, {0, 13}, true},
      {12, {}, false},  // blank paper: its first row stays, eleven rows follow
      {13, {}, true},       {12, {11}, false},  // eleven leading blank rows
      {13, {12}, true},     {12, {0}, false},   // eleven trailing blank rows
      {13, {0}, true},
  };
  for (const auto& c : cases) {
    const Bytes px = rows_image(8, c.height, c.inked);
    const Bytes plain = encode(8, c.height, px, {}).value();
    const Bytes compact = encode(8, c.height, px, {.compact = true}).value();
    if (c.shorter) {
      EXPECT_LT(compact.size(), plain.size()) << c.height;
    } else {
      EXPECT_EQ(compact, plain) << c.height;
    }
    EXPECT_EQ(paper_rows(compact, 1), paper_rows(plain, 1)) << c.height;
  }
}

// On paper the compact stream is the plain one, never longer, with every
// blank run across chunk boundaries, at the top and at the bottom.
TEST_P(EncodeReceipt, CompactPrintsTheSameDots) {
  std::mt19937 rng(2026);
  for (const std::uint64_t w : {8, 40, 384, 576}) {
    for (int round = 0; round < 6; ++round) {
      const std::uint64_t h = 1 + rng() % 900;
      std::vector<std::uint64_t> inked;
      for (std::uint64_t y = 0; y < h;) {
        const std::uint64_t run = 1 + rng() % (round % 2 ? 20 : 400);
        if (rng() % 2) {
          for (std::uint64_t k = y; k < std::min(h, y + run); ++k) inked.push_back(k);
        }
        y += run;
      }
      const Bytes px = rows_image(w, h, inked);
      const std::size_t a = static_cast<std::size_t>((w + 7) / 8);
      const Bytes plain = encode(w, h, px, {}).value();
      const Bytes compact = encode(w, h, px, {.compact = true}).value();
      EXPECT_LE(compact.size(), plain.size());
      const std::vector<Bytes> rows = paper_rows(compact, a);
      EXPECT_EQ(rows.size(), h);
      EXPECT_TRUE(rows == paper_rows(plain, a)) << "width " << w << ", height " << h;
    }
  }
}

// Pixels that arrive in pieces, split anywhere (inside a pixel, inside a row,
// on a row's end), give the stream of the whole image at once.
TEST_P(EncodeReceipt, PiecesGiveTheWholeImagesStream) {
  std::mt19937 rng(77);
  struct Size {
    std::uint64_t w, h;
  };
  for (const Size size : {Size{1, 1}, Size{13, 7}, Size{64, 300}, Size{576, 520}}) {
    std::vector<std::uint64_t> inked;
    for (std::uint64_t y = 0; y < size.h; ++y) {
      if (y % 90 < 30) inked.push_back(y);
    }
    Bytes px = rows_image(size.w, size.h, inked);
    for (std::size_t i = 0; i < px.size(); i += 4) px[i] = static_cast<std::uint8_t>(rng());
    for (const ReceiptOptions options :
         {ReceiptOptions{}, ReceiptOptions{.cut = false, .drawer = true, .threshold = 90},
          ReceiptOptions{.compact = true}}) {
      const Bytes whole = encode(size.w, size.h, px, options).value();
      // Pieces of one byte, of a row and a pixel, and of random sizes.
      for (const std::size_t step :
           {std::size_t{1}, static_cast<std::size_t>(size.w * 4 + 4), std::size_t{0}}) {
        if (step == 1 && px.size() > 100000) continue;
        Result<ReceiptEncoder> encoder =
            ReceiptEncoder::start_on(GetParam(), size.w, size.h, px.size(), options);
        ASSERT_TRUE(encoder.ok()) << encoder.error().text();
        for (std::size_t at = 0; at < px.size();) {
          const std::size_t n =
              std::min(px.size() - at, step ? step : static_cast<std::size_t>(rng() % 70000));
          encoder->add(std::span(px).subspan(at, n));
          at += n;
        }
        const Result<Bytes> pieced = encoder->finish();
        ASSERT_TRUE(pieced.ok()) << pieced.error().text();
        EXPECT_TRUE(*pieced == whole) << size.w << "x" << size.h << " in pieces of " << step;
      }
    }
  }
  // Too few or too many bytes, or sizes that do not account for them.
  const Bytes px = solid(8, 2, kBlack);
  Result<ReceiptEncoder> short_one = ReceiptEncoder::start_on(GetParam(), 8, 2, px.size(), {});
  short_one->add(std::span(px).first(px.size() - 1));
  EXPECT_EQ(short_one->finish().error().text(), "bad_request");
  Result<ReceiptEncoder> long_one = ReceiptEncoder::start_on(GetParam(), 8, 2, px.size(), {});
  long_one->add(px);
  long_one->add(std::span(px).first(1));
  EXPECT_EQ(long_one->finish().error().text(), "bad_request");
  EXPECT_EQ(ReceiptEncoder::start_on(GetParam(), 8, 2, px.size() + 4, {}).error().text(),
            "bad_request");
  EXPECT_EQ(ReceiptEncoder::start_on(GetParam(), 1u << 31, 1u << 31, 4, {}).error().text(),
            "bad_request");
}

TEST(RasterPaths, TheFastestPathThisProcessorRunsIsChosen) {
  EXPECT_TRUE(raster_path_supported(RasterPath::kScalar));
#if defined(__x86_64__) || defined(_M_X64)
  EXPECT_TRUE(raster_path_supported(RasterPath::kSse2));
  // AVX2: CPUID leaf 7 EBX bit 5, usable when the system saves the YMM
  // registers (OSXSAVE, and XCR0 bits 1 and 2).
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  bool avx2 = false;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_OSXSAVE) && (ecx & bit_AVX)) {
    std::uint32_t xcr0_low = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    avx2 =
        (xcr0_low & 6) == 6 && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & bit_AVX2);
  }
  EXPECT_EQ(raster_path_supported(RasterPath::kAvx2), avx2);
  EXPECT_EQ(fastest_raster_path(), avx2 ? RasterPath::kAvx2 : RasterPath::kSse2);
  std::printf("raster path: %s\n", raster_path_name(fastest_raster_path()));
#endif
  // encode_receipt is the fastest path's encoder.
  std::mt19937 rng(5);
  Bytes px(576 * 20 * 4);
  for (auto& b : px) b = static_cast<std::uint8_t>(rng());
  EXPECT_EQ(encode_receipt(576, 20, px, {}).value(),
            encode_receipt_on(fastest_raster_path(), 576, 20, px, {}).value());
  EXPECT_EQ(encode_receipt_on(fastest_raster_path(), 576, 20, px, {}).value(),
            encode_receipt_on(RasterPath::kScalar, 576, 20, px, {}).value());
}

}  // namespace
}  // namespace tevara::escpos
