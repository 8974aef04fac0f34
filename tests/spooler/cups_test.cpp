// The CUPS spooler against a real scheduler of its own, printing to the
// virtual receipt printer over a loopback socket.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "cups_harness.h"
#include "escpos/escpos.h"
#include "platform/linux/cups_spooler.h"
#include "png_image.h"
#include "spooler/print_receipt.h"

namespace tevara::spooler {
namespace {

namespace fs = std::filesystem;
using escpos::Bytes;

test::PrivateCups* g_cups = nullptr;
test::VirtualPrinter* g_printer = nullptr;

class CupsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(cups_.start(&error)) << error;
    ASSERT_TRUE(printer_.start(TEVARA_VIRTUAL_PRINTER, cups_.folder() + "/jobs", &error)) << error;
    g_cups = &cups_;
    g_printer = &printer_;
  }
  void TearDown() override {
    printer_.stop();
    cups_.stop();
    g_cups = nullptr;
    g_printer = nullptr;
  }

 private:
  test::PrivateCups cups_;
  test::VirtualPrinter printer_;
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CupsEnvironment);

Bytes read_bytes(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class CupsSpoolerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(g_cups, nullptr) << "the scheduler did not start";
    // Every test starts with no queues (and so no default destination).
    std::string names;
    ASSERT_EQ(g_cups->admin({"lpstat", "-e"}, &names), 0) << g_cups->log();
    for (const std::string& name : lines(names)) {
      ASSERT_EQ(g_cups->admin({"lpadmin", "-x", name}), 0);
    }
    g_printer->drain();
    spooler_ = make_system_spooler();
  }

  // A raw queue that sends its jobs to the virtual printer.
  void add_queue(const std::string& name) {
    ASSERT_EQ(
        g_cups->admin({"lpadmin", "-p", name, "-E", "-v",
                       "socket://127.0.0.1:" + std::to_string(g_printer->port()), "-m", "raw"}),
        0)
        << g_cups->log();
  }

  // The bytes of the next job that reaches the virtual printer, and its summary.
  Bytes next_job(std::string* summary = nullptr) {
    const std::optional<std::string> line = g_printer->next_job();
    if (!line) {
      ADD_FAILURE() << "no job reached the virtual printer\n" << g_cups->log();
      return {};
    }
    if (summary) *summary = *line;
    char name[32];
    std::snprintf(name, sizeof name, "job-%04lu.bin", test::job_number(*line));
    return read_bytes(fs::path(g_printer->out()) / name);
  }

  // Proves that nothing was spooled before: the next job to arrive is this one.
  void expect_next_job_is_a_marker() {
    const Bytes marker = {0x1B, 0x40, 'm', 'a', 'r', 'k', 0x0A};
    ASSERT_TRUE(spooler_->print_raw("Receipt", marker).ok());
    EXPECT_EQ(next_job(), marker);
  }

  std::unique_ptr<Spooler> spooler_;
};

TEST_F(CupsSpoolerTest, ExactBytesOfAReceiptAndOfTheDrawerStreamArrive) {
  add_queue("Receipt");
  std::vector<std::uint8_t> rgba(40 * 3 * 4, 0);  // 40x3, opaque black and transparent
  for (std::size_t i = 0; i < rgba.size(); i += 8) rgba[i + 3] = 255;
  const Bytes receipt = escpos::encode_receipt(40, 3, rgba, {.cut = true, .drawer = true}).value();
  const Bytes drawer = escpos::drawer_only_stream();

  ASSERT_TRUE(spooler_->print_raw("Receipt", receipt).ok());
  std::string summary;
  EXPECT_EQ(next_job(&summary), receipt);
  EXPECT_NE(summary.find("image 40x3 dots"), std::string::npos) << summary;
  EXPECT_NE(summary.find("drawer pulse pin 2 50/500 ms"), std::string::npos) << summary;
  EXPECT_NE(summary.find("partial cut, ok"), std::string::npos) << summary;

  ASSERT_TRUE(spooler_->print_raw("Receipt", drawer).ok());
  EXPECT_EQ(next_job(&summary), drawer);
  EXPECT_NE(
      summary.find("7 bytes, no image, drawer pulse pin 2 50/500 ms, feed 0 lines, no cut, ok"),
      std::string::npos)
      << summary;
}

TEST_F(CupsSpoolerTest, NamesAreTrimmedOfUnicodeWhiteSpace) {
  add_queue("Receipt");
  const std::string names[] = {
      " Receipt ", "\t\n Receipt\r\n",
      "\xE3\x80\x80Receipt\xC2\xA0",                  // ideographic space, no-break space
      "\xE2\x80\x83\xE2\x80\xA8Receipt\xE2\x81\x9F",  // em space, line separator, math space
  };
  for (const std::string& name : names) {
    const Bytes stream = {0x1B, 0x40, static_cast<std::uint8_t>(name.size())};
    ASSERT_TRUE(spooler_->print_raw(name, stream).ok()) << name;
    EXPECT_EQ(next_job(), stream) << name;
  }
}

TEST_F(CupsSpoolerTest, BlankNameWithoutDefaultGivesNoPrinterAndSpoolsNothing) {
  add_queue("Receipt");
  add_queue("Kitchen");
  const Bytes stream = escpos::drawer_only_stream();
  for (const std::optional<std::string>& name :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>(" \t\xE3\x80\x80 ")}) {
    const Status status = spooler_->print_raw(name, stream);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "no_printer");
  }
  expect_next_job_is_a_marker();
}

TEST_F(CupsSpoolerTest, BlankNameUsesTheDefaultDestination) {
  add_queue("Kitchen");
  add_queue("Receipt");
  ASSERT_EQ(g_cups->admin({"lpadmin", "-d", "Receipt"}), 0);
  // Kitchen sends to the same virtual printer; the arriving bytes show that
  // the job went through the default queue, not just somewhere.
  ASSERT_EQ(g_cups->admin({"cupsreject", "Kitchen"}), 0);
  for (const std::optional<std::string>& name :
       {std::optional<std::string>(), std::optional<std::string>("  ")}) {
    const Bytes stream = {0x1B, 0x40, 0x1B, 0x64, static_cast<std::uint8_t>(name ? 2 : 1)};
    ASSERT_TRUE(spooler_->print_raw(name, stream).ok());
    EXPECT_EQ(next_job(), stream);
  }
}

TEST_F(CupsSpoolerTest, UnknownOrUnusableDestinationsAreUnavailable) {
  add_queue("Receipt");
  const Bytes stream = escpos::drawer_only_stream();
  const std::vector<std::string> names = {"Nobody",
                                          "Receipt2",
                                          "Rec eipt",
                                          "Receipt#1",
                                          "../Receipt",
                                          std::string("Rec\0eipt", 8),
                                          "\xD8\xB7\xD8\xA7\xD8\xA8\xD8\xB9\xD8\xA9",
                                          "Receipt\xFF"};
  for (const std::string& name : names) {
    const Status status = spooler_->print_raw(name, stream);
    ASSERT_FALSE(status.ok()) << name;
    EXPECT_EQ(status.error(), "printer_unavailable") << name;
  }
  expect_next_job_is_a_marker();
}

TEST_F(CupsSpoolerTest, AQueueThatRejectsJobsGivesPrintFailed) {
  add_queue("Receipt");
  ASSERT_EQ(g_cups->admin({"cupsreject", "Receipt"}), 0);
  const Status status = spooler_->print_raw("Receipt", escpos::drawer_only_stream());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "print_failed");
  ASSERT_EQ(g_cups->admin({"cupsaccept", "Receipt"}), 0);
  expect_next_job_is_a_marker();
}

TEST_F(CupsSpoolerTest, AnUnreachableServerMakesEveryPrinterUnavailable) {
  add_queue("Receipt");
  const auto away = std::make_unique<SystemSpooler>(
      platform::make_cups_print_spooler(g_cups->folder() + "/nobody.sock"));
  for (const std::optional<std::string>& name :
       {std::optional<std::string>("Receipt"), std::optional<std::string>()}) {
    const Status status = away->print_raw(name, escpos::drawer_only_stream());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "printer_unavailable");
  }
  EXPECT_TRUE(away->list_printers().empty());
}

TEST_F(CupsSpoolerTest, ListsTheQueuesInTheOrderCupsGivesThem) {
  EXPECT_TRUE(spooler_->list_printers().empty());
  add_queue("Receipt");
  add_queue("Kitchen");
  add_queue("bar-2");
  const std::vector<std::string> listed = spooler_->list_printers();
  std::string lpstat;
  ASSERT_EQ(g_cups->admin({"lpstat", "-e"}, &lpstat), 0);
  EXPECT_EQ(listed, lines(lpstat));
  EXPECT_EQ(listed, (std::vector<std::string>{"bar-2", "Kitchen", "Receipt"}));
}

// The image comes back from paper: black-and-white pixels in, the same
// pixels in the printed raster out, across two GS v 0 blocks.
TEST_F(CupsSpoolerTest, TheVirtualPrinterGivesBackThePrintedImage) {
  add_queue("Receipt");
  constexpr std::uint64_t kWidth = 203;  // not a multiple of 8
  constexpr std::uint64_t kHeight = 300;
  const auto black = [](std::uint64_t x, std::uint64_t y) {
    return (x / 7 + y / 5) % 3 == 0 || x == y || x == 0 || y == kHeight - 1;
  };
  std::vector<std::uint8_t> rgba(kWidth * kHeight * 4);
  for (std::uint64_t y = 0; y < kHeight; ++y) {
    for (std::uint64_t x = 0; x < kWidth; ++x) {
      const std::uint8_t v = black(x, y) ? 0 : 255;
      std::uint8_t* p = &rgba[(y * kWidth + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  const Bytes stream = escpos::encode_receipt(kWidth, kHeight, rgba, {}).value();
  ASSERT_TRUE(spooler_->print_raw("Receipt", stream).ok());
  std::string summary;
  ASSERT_EQ(next_job(&summary), stream);
  EXPECT_NE(summary.find("image 208x300 dots in 2 block(s)"), std::string::npos) << summary;

  char name[32];
  std::snprintf(name, sizeof name, "job-%04lu.png", test::job_number(summary));
  const auto image = virtual_printer::read_png((fs::path(g_printer->out()) / name).string());
  ASSERT_TRUE(image.has_value());
  ASSERT_EQ(image->width, 208u);  // whole bytes per row
  ASSERT_EQ(image->height, kHeight);
  std::size_t wrong = 0;
  for (std::uint64_t y = 0; y < kHeight; ++y) {
    for (std::uint64_t x = 0; x < image->width; ++x) {
      const bool expected = x < kWidth && black(x, y);
      wrong += image->black[y * image->width + x] != expected;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

TEST_F(CupsSpoolerTest, PrintReceiptCommandPrintsThroughTheSpooler) {
  add_queue("Receipt");
  const std::vector<std::uint8_t> rgba(16 * 4, 0);  // 16x1 transparent
  const auto headers = [](std::string_view name) -> std::optional<std::string> {
    if (name == "x-width") return "+16";
    if (name == "x-height") return "1";
    if (name == "x-drawer") return "1";
    if (name == "x-printer") return "\tReceipt ";
    return std::nullopt;
  };
  ASSERT_TRUE(print_receipt(rgba, true, headers, *spooler_).ok());
  EXPECT_EQ(next_job(), escpos::encode_receipt(16, 1, rgba, {.cut = true, .drawer = true}).value());
}

}  // namespace
}  // namespace tevara::spooler
