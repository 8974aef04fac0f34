// The virtual printer's ESC/POS decoder and its PNG output.
#include "escpos_decoder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "cups_harness.h"
#include "escpos/escpos.h"
#include "png_image.h"

namespace tevara::virtual_printer {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The image of the encoder's worked example: 10x2, row 0 black, row 1 one
// black pixel then transparent red.
Bytes worked_example_pixels() {
  Bytes rgba;
  for (int i = 0; i < 10; ++i) rgba.insert(rgba.end(), {0, 0, 0, 255});
  rgba.insert(rgba.end(), {0, 0, 0, 255});
  for (int i = 0; i < 9; ++i) rgba.insert(rgba.end(), {255, 0, 0, 0});
  return rgba;
}

TEST(EscposDecoder, ReadsTheEncodersReceipt) {
  const Bytes stream =
      escpos::encode_receipt(10, 2, worked_example_pixels(), {.cut = true, .drawer = true}).value();
  const Job job = decode(stream);
  EXPECT_TRUE(job.problems.empty()) << summary(job);
  EXPECT_EQ(job.size, stream.size());
  EXPECT_EQ(job.initializations, 1u);
  EXPECT_EQ(job.drawer_pulses, (std::vector<DrawerPulse>{{2, 50, 500}}));
  EXPECT_EQ(job.justification, 0);
  EXPECT_EQ(job.feed_lines, 4u);
  EXPECT_EQ(job.cuts, (std::vector<CutKind>{CutKind::kPartial}));
  EXPECT_EQ(job.text_bytes, 0u);
  ASSERT_EQ(job.width(), 16u);
  ASSERT_EQ(job.height(), 2u);
  for (std::uint64_t x = 0; x < 16; ++x) {
    EXPECT_EQ(job.dot(x, 0), x < 10) << x;
    EXPECT_EQ(job.dot(x, 1), x == 0) << x;
  }
  EXPECT_EQ(summary(job),
            "29 bytes, image 16x2 dots in 1 block(s), left justified, drawer pulse pin 2 "
            "50/500 ms, feed 4 lines, partial cut, ok");
}

TEST(EscposDecoder, ReadsTheDrawerOnlyStream) {
  const Job job = decode(escpos::drawer_only_stream());
  EXPECT_EQ(summary(job),
            "7 bytes, no image, drawer pulse pin 2 50/500 ms, feed 0 lines, no cut, ok");
}

TEST(EscposDecoder, CommandsAndFaults) {
  const struct {
    Bytes stream;
    std::string summary;
  } cases[] = {
      {{}, "0 bytes, no image, no drawer pulse, feed 0 lines, no cut, ok"},
      {{0x1B, 0x70, 0x01, 0x32, 0x32, 0x1B, 0x70, 0x30, 0x01, 0x02},
       "10 bytes, no image, drawer pulse pin 5 100/100 ms, drawer pulse pin 2 2/4 ms, feed 0 "
       "lines, no cut, ok"},
      {{0x1D, 0x56, 0x00, 0x1D, 0x56, 0x31, 0x1D, 0x56, 0x41, 0x03, 0x1D, 0x56, 0x62, 0x00},
       "14 bytes, no image, no drawer pulse, feed 0 lines, full cut, partial cut, full cut, "
       "partial cut, ok"},
      {{'H', 'i', 0x0A, 0x0D, 0x0A, 0x1B, 0x64, 0x02},
       "8 bytes, no image, no drawer pulse, feed 4 lines, no cut, 2 text bytes not rendered, ok"},
      {{0x1B, 0x61, 0x01, 0x1D, 0x76, 0x30, 0x00, 0x01, 0x00, 0x01, 0x00, 0x81},
       "12 bytes, image 8x1 dots in 1 block(s), centre justified, no drawer pulse, feed 0 lines, "
       "no cut, ok"},
      {{0x1B, 0x61, 0x32, 0x1B, 0x40, 0x1D, 0x76, 0x30, 0x00, 0x01, 0x00, 0x01, 0x00, 0x81},
       "14 bytes, image 8x1 dots in 1 block(s), left justified, no drawer pulse, feed 0 lines, "
       "no cut, ok"},
      {{0x1B, 0x40, 0x1B, 0x21, 0x08, 'A'},
       "6 bytes, no image, no drawer pulse, feed 0 lines, no cut; problem: unknown command ESC "
       "0x21 at byte 2; 4 bytes not decoded"},
      {{0x1D, 0x28, 0x4C, 0x02, 0x00},
       "5 bytes, no image, no drawer pulse, feed 0 lines, no cut; problem: unknown command GS "
       "0x28 at byte 0; 5 bytes not decoded"},
      {{0x1D, 0x76, 0x31},
       "3 bytes, no image, no drawer pulse, feed 0 lines, no cut; problem: "
       "unknown command GS v 0x31 at byte 0; 3 bytes not decoded"},
      {{0x1D, 0x76, 0x30, 0x07, 0x01, 0x00, 0x01, 0x00, 0xFF},
       "9 bytes, no image, no drawer pulse, feed 0 lines, no cut; problem: GS v 0 with mode 0x07 "
       "at byte 0; 9 bytes not decoded"},
      {{0x1D, 0x56, 0x07},
       "3 bytes, no image, no drawer pulse, feed 0 lines, no cut; problem: GS "
       "V with function 0x07 at byte 0; 3 bytes not decoded"},
      {{0x00, 0x1B, 0x40},
       "3 bytes, no image, no drawer pulse, feed 0 lines, no cut; problem: "
       "unknown control byte 0x00 at byte 0; 3 bytes not decoded"},
      {{0x1B, 0x70, 0x07, 0x19, 0xFA},
       "5 bytes, no image, drawer pulse pin 5 50/500 ms, feed 0 lines, no cut; problem: ESC p "
       "with connector 0x07 at byte 0"},
      {{0x1D, 0x76, 0x30, 0x00, 0x00, 0x00, 0x05, 0x00},
       "8 bytes, no image, no drawer pulse, feed 0 lines, no cut; problem: empty GS v 0 image at "
       "byte 0"},
      // Status requests print nothing.
      {{0x10, 0x04, 0x01, 0x1D, 0x61, 0x0F, 0x1D, 0x28, 0x48, 0x06, 0x00, 0x30, 0x30, 'A', 'B',
        'C', 'D', 0x10, 0x04, 0x04, 0x1D, 0x61, 0x00},
       "23 bytes, no image, no drawer pulse, feed 0 lines, no cut, 2 status request(s), automatic "
       "status off, process id \"ABCD\", ok"},
      {{0x10, 0x04, 0x07, 0x1D, 0x28, 0x48, 0x03, 0x00, 0x31, 0x30, 0x30},
       "11 bytes, no image, no drawer pulse, feed 0 lines, no cut, 1 status request(s); problem: "
       "DLE EOT with 0x07 at byte 0; problem: GS ( H with 3 bytes at byte 3"},
      {{0x10, 0x14, 0x01, 0x00, 0x01},
       "5 bytes, no image, no drawer pulse, feed 0 lines, no cut; problem: unknown command DLE "
       "0x14 at byte 0; 5 bytes not decoded"},
      {{0x1D, 0x28, 0x48, 0x06, 0x00, 0x30},
       "6 bytes, no image, no drawer pulse, feed 0 lines, no cut; problem: truncated GS ( H (needs "
       "11 bytes, 6 left) at byte 0; 6 bytes not decoded"},
      // A header that claims 65535 x 65535 bytes with four present.
      {{0x1D, 0x76, 0x30, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4},
       "12 bytes, no image, no drawer pulse, feed 0 lines, no cut; problem: truncated GS v 0 "
       "(needs 4294836233 bytes, 12 left) at byte 0; 12 bytes not decoded"},
  };
  for (const auto& c : cases) EXPECT_EQ(summary(decode(c.stream)), c.summary);
}

TEST(EscposDecoder, ScaledRasterModes) {
  // Mode 3: double width and double height; one byte 0x80 is a 2x2 black square.
  const Job job = decode(Bytes{0x1D, 0x76, 0x30, 0x03, 0x01, 0x00, 0x01, 0x00, 0x80, 0x1D, 0x76,
                               0x30, 0x31, 0x01, 0x00, 0x01, 0x00, 0x01});
  ASSERT_TRUE(job.problems.empty());
  ASSERT_EQ(job.width(), 16u);
  ASSERT_EQ(job.height(), 3u);
  for (std::uint64_t x = 0; x < 16; ++x) {
    EXPECT_EQ(job.dot(x, 0), x < 2) << x;
    EXPECT_EQ(job.dot(x, 1), x < 2) << x;
    EXPECT_EQ(job.dot(x, 2), x >= 14) << x;  // mode 49: double width only
  }
}

// Every prefix of a real receipt: a cut on a command boundary decodes
// cleanly; a cut inside a command reports exactly one truncation.
TEST(EscposDecoder, EveryTruncationIsReported) {
  Bytes rgba(3 * 300 * 4, 255);
  const Bytes stream = escpos::encode_receipt(3, 300, rgba, {.cut = true, .drawer = true}).value();
  // ESC @ | ESC p | ESC a | GS v 0 (255 rows) | GS v 0 (45 rows) | ESC d | GS V
  std::vector<std::size_t> boundaries = {0, 2, 7, 10, 10 + 8 + 255, 10 + 8 + 255 + 8 + 45};
  boundaries.push_back(boundaries.back() + 3);
  boundaries.push_back(boundaries.back() + 4);
  ASSERT_EQ(boundaries.back(), stream.size());
  for (std::size_t n = 0; n <= stream.size(); ++n) {
    const Job job = decode(std::span(stream).first(n));
    const bool boundary = std::find(boundaries.begin(), boundaries.end(), n) != boundaries.end();
    if (boundary) {
      EXPECT_TRUE(job.problems.empty()) << n << ": " << summary(job);
    } else {
      ASSERT_EQ(job.problems.size(), 1u) << n << ": " << summary(job);
      EXPECT_EQ(job.problems[0].rfind("truncated ", 0), 0u) << n << ": " << job.problems[0];
    }
    EXPECT_EQ(job.raster.size(), n >= boundaries[4] ? (n >= boundaries[5] ? 2u : 1u) : 0u) << n;
  }
}

// Random streams built from command bytes: the decoder reports, never reads
// out of bounds (the sanitizer build checks), and its blocks are whole.
TEST(EscposDecoder, SurvivesRandomStreams) {
  std::mt19937 random(20261215);
  const std::uint8_t alphabet[] = {0x1B, 0x1D, 0x40, 0x70, 0x61, 0x64, 0x76, 0x30, 0x56,
                                   0x00, 0x01, 0x02, 0x03, 0x41, 0x42, 0x0A, 0xFF, 'x'};
  std::size_t problems = 0;
  for (int i = 0; i < 20000; ++i) {
    Bytes stream(random() % 48);
    for (std::uint8_t& b : stream)
      b = random() % 4 == 0 ? static_cast<std::uint8_t>(random())
                            : alphabet[random() % sizeof alphabet];
    const Job job = decode(stream);
    ASSERT_EQ(job.size, stream.size());
    for (const RasterBlock& block : job.raster) {
      ASSERT_EQ(block.bits.size(), std::size_t{block.row_bytes} * block.rows);
    }
    for (std::uint64_t y = 0; y < job.height(); ++y) (void)job.dot(job.width() - 1, y);
    problems += !job.problems.empty();
    EXPECT_FALSE(summary(job).empty());
  }
  EXPECT_GT(problems, 1000u);  // the table really exercised the fault paths
}

TEST(PngImage, WritesThePrintedDots) {
  const fs::path dir = fs::temp_directory_path() / ("tevara-png-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const Job job = decode(escpos::encode_receipt(10, 2, worked_example_pixels(), {}).value());
  std::string error;
  ASSERT_TRUE(write_job_png(job, (dir / "a.png").string(), 1 << 20, &error)) << error;
  const auto image = read_png((dir / "a.png").string());
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ(image->width, 16u);
  ASSERT_EQ(image->height, 2u);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 16; ++x) EXPECT_EQ(image->black[y * 16 + x], job.dot(x, y));
  EXPECT_FALSE(write_job_png(job, (dir / "b.png").string(), 31, &error));
  EXPECT_FALSE(fs::exists(dir / "b.png"));
  EXPECT_FALSE(write_job_png(decode(escpos::drawer_only_stream()), (dir / "c.png").string(),
                             1 << 20, &error));
  fs::remove_all(dir);
}

void send_job(int port, const Bytes& bytes) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(send(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// ESC J n feeds n blank dot rows: part of the image, between, before or
// after GS v 0 images; consecutive feeds are one block.
TEST(EscposDecoder, DotFeedsAreBlankRowsOfTheImage) {
  const Bytes stream = {0x1B, 0x4A, 2,    0x1D, 0x76, 0x30, 0x00, 0x01, 0x00, 0x01, 0x00,
                        0x81, 0x1B, 0x4A, 3,    0x1B, 0x4A, 0,    0x1B, 0x4A, 1,    0x1D,
                        0x76, 0x30, 0x00, 0x02, 0x00, 0x01, 0x00, 0xFF, 0x01, 0x1B, 0x4A};
  const Job job = decode(stream);
  EXPECT_EQ(summary(job),
            "33 bytes, image 16x8 dots in 2 block(s) (6 dot rows fed), left justified, no drawer "
            "pulse, feed 0 lines, no cut; problem: truncated ESC J (needs 3 bytes, 2 left) at byte "
            "31; 2 bytes not decoded");
  ASSERT_EQ(job.raster.size(), 4u);  // feed 2, image, feed 3 + 0 + 1, image
  EXPECT_EQ(job.images(), 2u);
  EXPECT_EQ(job.fed_rows(), 6u);
  for (std::uint64_t y = 0; y < 8; ++y) {
    for (std::uint64_t x = 0; x < 16; ++x) {
      const bool black = (y == 2 && (x == 0 || x == 7)) || (y == 7 && x < 8) || (y == 7 && x == 15);
      EXPECT_EQ(job.dot(x, y), black) << x << "," << y;
    }
  }
  EXPECT_EQ(summary(decode(Bytes{0x1B, 0x4A, 200})),
            "3 bytes, no image, 200 dot rows fed, no drawer pulse, feed 0 lines, no cut, ok");
}

// The demo shop's receipts, 80 mm and 58 mm, as their golden images: the
// compact stream puts the same dots on paper as the plain one, in fewer bytes.
TEST(EscposDecoder, CompactDemoReceiptsPrintTheSameImage) {
  const fs::path dir = fs::temp_directory_path() / ("tevara-compact-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const char* name : {"receipt-80mm.png", "receipt-58mm.png"}) {
    const auto golden = read_png((fs::path(TEVARA_DEMO_GOLDEN) / name).string());
    ASSERT_TRUE(golden.has_value()) << name;
    Bytes rgba;
    rgba.reserve(golden->black.size() * 4);
    for (const bool black : golden->black) {
      const std::uint8_t v = black ? 0 : 255;
      rgba.insert(rgba.end(), {v, v, v, 255});
    }
    const Bytes plain = escpos::encode_receipt(golden->width, golden->height, rgba, {}).value();
    const Bytes compact =
        escpos::encode_receipt(golden->width, golden->height, rgba, {.compact = true}).value();
    std::vector<std::vector<bool>> printed;
    for (const Bytes* stream : {&plain, &compact}) {
      const Job job = decode(*stream);
      ASSERT_TRUE(job.problems.empty()) << summary(job);
      EXPECT_EQ(job.cuts.size(), 1u);
      EXPECT_EQ(job.feed_lines, 4u);
      const std::string png = (dir / "receipt.png").string();
      std::string error;
      ASSERT_TRUE(write_job_png(job, png, 1 << 24, &error)) << error;
      const auto image = read_png(png);
      ASSERT_TRUE(image.has_value());
      ASSERT_EQ(image->width, golden->width) << name;
      ASSERT_EQ(image->height, golden->height) << name;
      printed.push_back(image->black);
    }
    EXPECT_TRUE(printed[0] == golden->black) << name << ": the plain stream's dots";
    EXPECT_TRUE(printed[1] == printed[0]) << name << ": the compact stream's dots";
    EXPECT_LT(compact.size(), plain.size()) << name;
    std::printf("%s: plain %zu bytes, compact %zu bytes (%.3f of plain)\n", name, plain.size(),
                compact.size(), static_cast<double>(compact.size()) / plain.size());
  }
  fs::remove_all(dir);
}

// The program: one job per connection, a summary line per job, files for
// each, and faulty jobs reported without stopping it.
TEST(VirtualPrinterProgram, ReportsEachJobAndKeepsRunning) {
  const fs::path out = fs::temp_directory_path() / ("tevara-vp-" + std::to_string(getpid()));
  test::VirtualPrinter printer;
  std::string error;
  ASSERT_TRUE(printer.start(TEVARA_VIRTUAL_PRINTER, out.string(), &error)) << error;
  const Bytes truncated = {0x1B, 0x40, 0x1D, 0x76, 0x30, 0x00, 0x02, 0x00, 0x02, 0x00, 0xFF};
  const Bytes receipt = escpos::encode_receipt(10, 2, worked_example_pixels(), {}).value();
  send_job(printer.port(), truncated);
  send_job(printer.port(), receipt);
  const auto first = printer.next_job();
  const auto second = printer.next_job();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first,
            "job 1: 11 bytes, no image, no drawer pulse, feed 0 lines, no cut; problem: truncated "
            "GS v 0 (needs 12 bytes, 9 left) at byte 2; 9 bytes not decoded");
  EXPECT_EQ(*second,
            "job 2: 24 bytes, image 16x2 dots in 1 block(s), left justified, no drawer pulse, "
            "feed 4 lines, partial cut, ok");
  EXPECT_TRUE(fs::exists(out / "job-0001.bin"));
  EXPECT_FALSE(fs::exists(out / "job-0001.png"));
  EXPECT_EQ(fs::file_size(out / "job-0002.bin"), receipt.size());
  EXPECT_TRUE(read_png((out / "job-0002.png").string()).has_value());
  printer.stop();
  fs::remove_all(out);
}

}  // namespace
}  // namespace tevara::virtual_printer
