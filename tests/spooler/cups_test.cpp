// The CUPS spooler against a real scheduler of its own, printing to the
// virtual receipt printer over a loopback socket.
#include <gtest/gtest.h>

#include <iostream>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "cups_harness.h"
#include "escpos/escpos.h"
#include "platform/linux/cups_spooler.h"
#include "png_image.h"
#include "spooler/print_service.h"

namespace tevara::spooler {
namespace {

namespace fs = std::filesystem;
using escpos::Bytes;

test::PrivateCups* g_cups = nullptr;
test::VirtualPrinter* g_printer = nullptr;
test::VirtualPrinter* g_stuck_printer = nullptr;      // takes jobs, never reads them
test::VirtualPrinter* g_resetting_printer = nullptr;  // resets every connection at once

class CupsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(cups_.start(&error)) << error;
    ASSERT_TRUE(printer_.start(TEVARA_VIRTUAL_PRINTER, cups_.folder() + "/jobs", &error)) << error;
    ASSERT_TRUE(stuck_.start(TEVARA_VIRTUAL_PRINTER, cups_.folder() + "/stuck", &error, {"--hold"}))
        << error;
    ASSERT_TRUE(resetting_.start(TEVARA_VIRTUAL_PRINTER, cups_.folder() + "/reset", &error,
                                 {"--close-at-once"}))
        << error;
    g_cups = &cups_;
    g_printer = &printer_;
    g_stuck_printer = &stuck_;
    g_resetting_printer = &resetting_;
  }
  void TearDown() override {
    printer_.stop();
    stuck_.stop();
    resetting_.stop();
    cups_.stop();
    g_cups = nullptr;
    g_printer = nullptr;
  }

 private:
  test::PrivateCups cups_;
  test::VirtualPrinter printer_;
  test::VirtualPrinter stuck_;
  test::VirtualPrinter resetting_;
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CupsEnvironment);

// The receipt service over CUPS, seen through the calls these tests make.
class TestSpooler {
 public:
  explicit TestSpooler(std::shared_ptr<platform::PrintSpooler> system)
      : service(std::move(system), nullptr) {}
  Status print_raw(const std::optional<std::string>& printer, std::span<const std::uint8_t> bytes) {
    Result<JobStatus> job = service.send(printer, bytes);
    if (!job) return job.error();
    return {};
  }
  Result<JobStatus> print_raw_job(const std::optional<std::string>& printer,
                                  std::span<const std::uint8_t> bytes) {
    return service.send(printer, bytes);
  }
  struct Outcome {
    JobStatus job;
    std::string code;
    bool printed() const { return code.empty(); }
  };
  Result<Outcome> wait_for_job(std::uint32_t id, std::chrono::seconds wait) {
    ReceiptOutcome outcome = service.finish({{id, {}, {}, {}}, wait, {}}, false);
    if (outcome.failure == Code::job_unknown || outcome.failure == Code::printer_unavailable)
      return fail(*outcome.failure);
    return Outcome{outcome.job.value_or(JobStatus{}),
                   outcome.failure ? std::string(word_of(*outcome.failure)) : std::string()};
  }
  Result<JobStatus> job_status(std::uint32_t id) { return service.job_status(id); }
  std::vector<PrinterStatus> printer_details() { return service.printer_details(); }
  std::vector<std::string> list_printers() { return service.list_printers(); }

  PrintService service;
};
using JobOutcome = TestSpooler::Outcome;

Bytes read_bytes(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class CupsSpoolerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(g_cups, nullptr) << "the scheduler did not start";
    // Every test starts with no queues (and so no default destination).
    ASSERT_TRUE(g_cups->remove_all_queues()) << g_cups->log();
    g_printer->drain();
    spooler_ = std::make_unique<TestSpooler>(platform::make_print_spooler());
  }

  // A raw queue that sends its jobs to the virtual printer (or to another
  // device), with further lpadmin options.
  void add_queue(const std::string& name, std::string device = {},
                 const std::vector<std::string>& options = {}) {
    if (device.empty()) device = "socket://127.0.0.1:" + std::to_string(g_printer->port());
    std::vector<std::string> argv = {"lpadmin", "-p", name, "-E", "-v", device, "-m", "raw"};
    argv.insert(argv.end(), options.begin(), options.end());
    ASSERT_EQ(g_cups->admin(argv), 0) << g_cups->log();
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

  std::unique_ptr<TestSpooler> spooler_;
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
    EXPECT_EQ(status.error().text(), "no_printer");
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

TEST_F(CupsSpoolerTest, UnknownOrUnusableDestinationsNameNoPrinter) {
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
    EXPECT_EQ(status.error().text(), "no_such_printer") << name;
  }
  expect_next_job_is_a_marker();
}

TEST_F(CupsSpoolerTest, AQueueThatRejectsJobsGivesPrintFailed) {
  add_queue("Receipt");
  ASSERT_EQ(g_cups->admin({"cupsreject", "Receipt"}), 0);
  const Status status = spooler_->print_raw("Receipt", escpos::drawer_only_stream());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text(), "print_failed");
  ASSERT_EQ(g_cups->admin({"cupsaccept", "Receipt"}), 0);
  expect_next_job_is_a_marker();
}

TEST_F(CupsSpoolerTest, AnUnreachableServerMakesEveryPrinterUnavailable) {
  add_queue("Receipt");
  const auto away = std::make_unique<TestSpooler>(
      platform::make_cups_print_spooler(g_cups->folder() + "/nobody.sock"));
  for (const std::optional<std::string>& name :
       {std::optional<std::string>("Receipt"), std::optional<std::string>()}) {
    const Status status = away->print_raw(name, escpos::drawer_only_stream());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text(), "printer_unavailable");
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
  EXPECT_EQ(listed, test::lines(lpstat));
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
  ASSERT_TRUE(print_receipt(rgba, true, headers, spooler_->service).ok());
  EXPECT_EQ(next_job(), escpos::encode_receipt(16, 1, rgba, {.cut = true, .drawer = true}).value());
}

// The scheduler's access log: one line per request.
std::vector<std::string> access_log() {
  std::ifstream f(fs::path(g_cups->folder()) / "log/access_log");
  std::vector<std::string> out;
  for (std::string line; std::getline(f, line);) out.push_back(line);
  return out;
}

TEST_F(CupsSpoolerTest, APrintToANamedQueueIsOnePrintJobRequest) {
  add_queue("Receipt");
  const Bytes stream = escpos::drawer_only_stream();
  ASSERT_TRUE(spooler_->print_raw("Receipt", stream).ok());  // the connection is opened
  EXPECT_EQ(next_job(), stream);
  const std::size_t before = access_log().size();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(spooler_->print_raw(" Receipt", stream).ok());
    EXPECT_EQ(next_job(), stream);
  }
  const std::vector<std::string> log = access_log();
  ASSERT_EQ(log.size(), before + 3) << g_cups->log();
  for (std::size_t i = before; i < log.size(); ++i) {
    EXPECT_NE(log[i].find("\"POST /printers/Receipt HTTP/1.1\" 200"), std::string::npos) << log[i];
    EXPECT_NE(log[i].find("Print-Job successful-ok"), std::string::npos) << log[i];
  }
}

TEST_F(CupsSpoolerTest, AJobIdComesBackAndItsStateIsKnown) {
  add_queue("Receipt");
  const Bytes stream = escpos::drawer_only_stream();
  const Result<JobStatus> job = spooler_->print_raw_job("Receipt", stream);
  ASSERT_TRUE(job.ok()) << job.error().text();
  EXPECT_GT(job->id, 0u);
  EXPECT_EQ(job->printer, "Receipt");
  EXPECT_EQ(next_job(), stream);
  const Result<JobOutcome> outcome = spooler_->wait_for_job(job->id, std::chrono::seconds(30));
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();
  EXPECT_TRUE(outcome->printed()) << outcome->code;
  EXPECT_EQ(outcome->job.state, "completed");
  const Result<JobStatus> later = spooler_->job_status(job->id);
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(later->state, "completed");
  // The default queue's jobs are known by their queue too.
  ASSERT_EQ(g_cups->admin({"lpadmin", "-d", "Receipt"}), 0);
  const Result<JobStatus> by_default = spooler_->print_raw_job(std::nullopt, stream);
  ASSERT_TRUE(by_default.ok());
  EXPECT_EQ(by_default->printer, "Receipt");
  EXPECT_GT(by_default->id, job->id);
  EXPECT_EQ(next_job(), stream);
}

// A job is found again by its name (as after a lost answer): the newest of
// that name in its queue, finished ones included; none for another name.
TEST_F(CupsSpoolerTest, AJobIsFoundByItsName) {
  add_queue("Receipt");
  add_queue("Kitchen");
  ASSERT_EQ(g_cups->admin({"lpadmin", "-d", "Receipt"}), 0);
  const std::unique_ptr<platform::PrintSpooler> system = platform::make_print_spooler();
  const Bytes stream = escpos::drawer_only_stream();
  std::vector<std::uint32_t> numbers;
  for (const char* queue : {"Receipt", "Receipt", "Kitchen"}) {
    const platform::Submission sent = system->submit_raw(queue, "Tevara receipt K-1", stream);
    ASSERT_EQ(sent.outcome, platform::Submission::Outcome::sent) << word_of(sent.failure);
    numbers.push_back(sent.job.number);
    EXPECT_EQ(next_job(), stream);
  }
  ASSERT_TRUE(system->submit_raw("Receipt", "Tevara receipt K-2", stream).outcome ==
              platform::Submission::Outcome::sent);
  EXPECT_EQ(next_job(), stream);
  const auto found = system->find_job(std::string("Receipt"), "Tevara receipt K-1");
  ASSERT_TRUE(found.ok()) << found.error().text();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->number, numbers[1]);
  EXPECT_EQ((*found)->queue, "Receipt");
  const auto by_default = system->find_job(std::nullopt, "Tevara receipt K-1");
  ASSERT_TRUE(by_default.ok());
  ASSERT_TRUE(by_default->has_value());
  EXPECT_EQ((*by_default)->number, numbers[1]);
  const auto kitchen = system->find_job(std::string("Kitchen"), "Tevara receipt K-1");
  ASSERT_TRUE(kitchen.ok() && kitchen->has_value());
  EXPECT_EQ((*kitchen)->number, numbers[2]);
  const auto none = system->find_job(std::string("Receipt"), "Tevara receipt K-3");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // A scheduler that cannot be asked is no answer.
  const auto away = platform::make_cups_print_spooler(g_cups->folder() + "/nobody.sock")
                        ->find_job(std::string("Receipt"), "Tevara receipt K-1");
  EXPECT_FALSE(away.ok());
}

TEST_F(CupsSpoolerTest, JobsNotSentFromHereAreUnknown) {
  add_queue("Receipt");
  // A job of the same scheduler, sent by another program.
  std::string out;
  ASSERT_EQ(g_cups->admin({"lpstat", "-r"}, &out), 0);
  for (const std::uint32_t id : {0u, 1u, 4242u}) {
    const Result<JobStatus> job = spooler_->job_status(id);
    ASSERT_FALSE(job.ok());
    EXPECT_EQ(job.error().text(), "job_unknown");
    const Result<JobOutcome> waited = spooler_->wait_for_job(id, std::chrono::seconds(1));
    ASSERT_FALSE(waited.ok());
    EXPECT_EQ(waited.error().text(), "job_unknown");
  }
}

// Each printer condition a real scheduler can be put in, as the page sees
// the printer before printing and the job's outcome after a wait.
TEST_F(CupsSpoolerTest, PrinterStatesAndJobOutcomes) {
  struct Case {
    std::string queue;
    std::string device;  // empty: the virtual printer
    std::vector<std::string> options;
    std::vector<std::string> admin;  // run on the queue after it is made
    std::string state_before;
    std::vector<std::string> reasons_before;
    std::chrono::seconds wait;
    std::string code;  // of the outcome
    std::string job_state;
    std::size_t size = 5;  // bytes of the job
  };
  // More than the loopback socket buffers hold: a printer that resets the
  // connection makes the sender's writes fail, whatever the timing.
  constexpr std::size_t kLarge = 16u << 20;
  const std::string stuck = "socket://127.0.0.1:" + std::to_string(g_stuck_printer->port());
  const std::string resetting = "socket://127.0.0.1:" + std::to_string(g_resetting_printer->port());
  const std::string offline = "socket://127.0.0.1:" + std::to_string(test::closed_port());
  const Case cases[] = {
      {"Ready", "", {}, {}, "ready", {}, std::chrono::seconds(30), "", "completed"},
      {"Paused",
       "",
       {},
       {"cupsdisable"},
       "paused",
       {"paused"},
       std::chrono::seconds(30),
       "printer_paused",
       "queued"},
      {"Stuck", stuck, {}, {}, "ready", {}, std::chrono::seconds(2), "job_timeout", "printing"},
      {"Offline", offline, {}, {}, "ready", {}, std::chrono::seconds(2), "job_timeout", "printing"},
      {"Aborting",
       resetting,
       {"-o", "printer-error-policy=abort-job"},
       {},
       "ready",
       {},
       std::chrono::seconds(60),
       "job_aborted",
       "aborted",
       kLarge},
      // The scheduler's own error policy (stop-printer) holds the job.
      {"Stopping",
       resetting,
       {},
       {},
       "ready",
       {},
       // The socket backend first retries the reset connection; on a loaded
       // machine that alone takes half a minute.
       std::chrono::seconds(60),
       "job_held",
       "held",
       kLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queue);
    add_queue(c.queue, c.device, c.options);
    for (const std::string& command : c.admin) ASSERT_EQ(g_cups->admin({command, c.queue}), 0);
    bool listed = false;
    for (const PrinterStatus& printer : spooler_->printer_details()) {
      if (printer.name != c.queue) continue;
      listed = true;
      EXPECT_EQ(printer.state, c.state_before);
      EXPECT_EQ(printer.reasons, c.reasons_before);
      EXPECT_EQ(printer.jobs, 0u);
    }
    EXPECT_TRUE(listed);
    Bytes stream(c.size, 0x0A);
    stream[0] = 0x1B;
    stream[1] = 0x40;
    const Result<JobStatus> job = spooler_->print_raw_job(c.queue, stream);
    ASSERT_TRUE(job.ok()) << job.error().text();
    const Result<JobOutcome> outcome = spooler_->wait_for_job(job->id, c.wait);
    ASSERT_TRUE(outcome.ok()) << outcome.error().text();
    EXPECT_EQ(outcome->code, c.code) << g_cups->log();
    EXPECT_EQ(outcome->job.state, c.job_state);
    if (c.code.empty()) {
      EXPECT_EQ(next_job(), stream);
    }
    std::cout << "measured: " << c.queue << ": job " << outcome->job.state << " ["
              << testing::PrintToString(outcome->job.reasons) << "], outcome "
              << (c.code.empty() ? "printed" : c.code) << "\n";
    for (const PrinterStatus& printer : spooler_->printer_details()) {
      if (printer.name != c.queue) continue;
      std::cout << "measured: " << c.queue << ": printer " << printer.state << " "
                << testing::PrintToString(printer.reasons) << ", " << printer.jobs << " job(s)\n";
    }
    // Nothing waits any more.
    g_cups->admin({"cancel", "-a", c.queue});
  }
}

TEST_F(CupsSpoolerTest, TheDetailedListMarksTheDefaultAndRejectingQueues) {
  add_queue("Kitchen");
  add_queue("Receipt");
  ASSERT_EQ(g_cups->admin({"lpadmin", "-d", "Receipt"}), 0);
  ASSERT_EQ(g_cups->admin({"cupsreject", "Kitchen"}), 0);
  const std::vector<PrinterStatus> printers = spooler_->printer_details();
  ASSERT_EQ(printers.size(), 2u);
  EXPECT_EQ(printers[0].name, "Kitchen");
  EXPECT_FALSE(printers[0].is_default);
  // A queue that takes no job never reads "ready".
  EXPECT_EQ(printers[0].state, "error");
  EXPECT_EQ(printers[0].reasons, std::vector<std::string>{"not_accepting"});
  EXPECT_EQ(printers[1].name, "Receipt");
  EXPECT_TRUE(printers[1].is_default);
  EXPECT_EQ(printers[1].state, "ready");
  EXPECT_TRUE(printers[1].reasons.empty());
  EXPECT_EQ(spooler_->list_printers(), (std::vector<std::string>{"Kitchen", "Receipt"}));
}

}  // namespace
}  // namespace tevara::spooler
