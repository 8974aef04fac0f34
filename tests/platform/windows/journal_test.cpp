// The print keys' journal of the Windows build under Wine: the real print
// service over winspool (Wine's, in front of a private CUPS scheduler and the
// virtual receipt printer, started by wine_journal_test.sh) with its journal
// in a folder of the test's own, read and written by the Windows settings
// files. A journal another program holds, one cut in half, and a FIFO or a
// link to a device in its place (made on the Unix side, where Wine shows
// them as files).
//   journal_test QUEUE JOBS_FOLDER FIFO_FOLDER ZERO_FOLDER [gtest options]
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/print_spooler.h"
#include "platform/settings_files.h"
#include "spooler/print_service.h"

namespace tevara::spooler {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string g_queue;
fs::path g_jobs;  // the virtual printer's jobs, one file each
fs::path g_fifo;  // a folder whose print-keys.json is a FIFO
fs::path g_zero;  // a folder whose print-keys.json is a link to /dev/zero

// An 8 x 1 receipt of black pixels.
const std::vector<std::uint8_t> kPixels = [] {
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < 8; ++i) rgba.insert(rgba.end(), {0, 0, 0, 255});
  return rgba;
}();

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The jobs that reached the virtual printer.
std::size_t printed() {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(g_jobs, ec)) {
    if (entry.path().extension() == ".bin") ++n;
  }
  return n;
}
// Waits until `n` jobs have reached the printer, then a moment for one more.
void expect_printed(std::size_t n) {
  for (int i = 0; i < 300 && printed() < n; ++i) std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(printed(), n);
}

class WindowsJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("tevara-journal-" + std::to_string(GetCurrentProcessId()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    service_.reset();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  // The print service as the shell makes it, its journal in `folder`.
  void start(const fs::path& folder) {
    service_.reset();
    service_ = std::make_unique<PrintService>(
        std::shared_ptr<platform::PrintSpooler>(platform::make_print_spooler()),
        make_file_journal(std::make_shared<platform::OsSettingsFiles>(),
                          folder / "print-keys.json"));
  }
  ReceiptOutcome print(const std::string& key) {
    ReceiptOrder order;
    order.body = kPixels;
    order.option = [&](std::string_view name) -> std::optional<std::string> {
      if (name == "width") return "8";
      if (name == "height") return "1";
      if (name == "printer") return g_queue;
      if (name == "key" && !key.empty()) return key;
      return std::nullopt;
    };
    ReceiptStep step = service_->start(order);
    if (step.wait) return service_->finish(*step.wait, true);
    return step.now;
  }

  fs::path folder_;
  std::unique_ptr<PrintService> service_;
};

TEST_F(WindowsJournal, OnlyARegularFileIsReadAndNothingWaitsOnAnother) {
  platform::OsSettingsFiles files;
  std::ofstream(folder_ / "file", std::ios::binary) << "twelve bytes";
  fs::create_directories(folder_ / "folder");
  struct Case {
    const char* what;
    fs::path path;
    std::size_t limit;
    std::optional<std::string> text;  // nothing: unreadable
    bool missing = false;
  };
  const Case cases[] = {
      {"a file", folder_ / "file", 12, "twelve bytes"},
      {"a file longer than the limit", folder_ / "file", 11, std::nullopt},
      {"a folder", folder_ / "folder", 1024, std::nullopt},
      {"nothing", folder_ / "none", 1024, std::nullopt, true},
      {"a FIFO", g_fifo / "print-keys.json", 1024, std::nullopt},
      {"a link to /dev/zero", g_zero / "print-keys.json", 1024, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result<std::optional<std::string>> read = files.read_regular_file(c.path, c.limit);
    if (c.missing) {
      ASSERT_TRUE(read.ok());
      EXPECT_FALSE(read->has_value());
    } else if (c.text) {
      ASSERT_TRUE(read.ok());
      EXPECT_EQ(read->value_or(""), *c.text);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.code(), Code::unreadable);
    }
  }
}

// Another program (a backup, an antivirus scanner) holds the journal: a key
// that cannot be written is not sent.
TEST_F(WindowsJournal, AKeyThatCannotBeWrittenIsNotSent) {
  start(folder_);
  const std::size_t before = printed();
  ASSERT_TRUE(print("held-1").ok());
  expect_printed(before + 1);
  const std::wstring journal = (folder_ / "print-keys.json").wstring();
  HANDLE held = CreateFileW(journal.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(print("held-2").failure, Code::key_not_recorded);
  EXPECT_EQ(service_->journal_health().problem, Code::key_not_recorded);
  EXPECT_TRUE(print("").ok());  // without a key nothing is promised
  expect_printed(before + 2);
  CloseHandle(held);
  ASSERT_TRUE(print("held-2").ok()) << service_->journal_health().detail;
  // A repeat sends nothing: it answers the first job, which Wine's winspool
  // no longer lists and never said a word of (job_unknown).
  EXPECT_EQ(print("held-2").failure, Code::job_unknown);
  expect_printed(before + 3);
}

// Cut in half between two runs: set aside whole, and as winspool forgets a
// job once it has printed (and Wine's lists none), a key it lost is refused
// for ten minutes instead of printed again.
TEST_F(WindowsJournal, ACutJournalIsSetAsideAndAKeyItLostDoesNotPrintAgain) {
  start(folder_);
  const std::size_t before = printed();
  ASSERT_TRUE(print("cut-1").ok());
  expect_printed(before + 1);
  service_.reset();
  const std::string whole = read_text(folder_ / "print-keys.json");
  const std::string half = whole.substr(0, whole.size() / 2);
  std::ofstream(folder_ / "print-keys.json", std::ios::binary | std::ios::trunc) << half;
  start(folder_);
  const JournalHealth health = service_->journal_health();
  EXPECT_EQ(health.problem, Code::journal_damaged);
  EXPECT_TRUE(health.found_now);
  EXPECT_EQ(read_text(folder_ / "print-keys.json.unreadable"), half);
  EXPECT_EQ(print("cut-1").failure, Code::journal_damaged);
  EXPECT_TRUE(print("").ok());
  expect_printed(before + 2);
}

// A FIFO or a link to a device where the journal should be (a Unix machine's
// things: Windows has neither in a user's folder): the start neither waits
// on it nor reads it. Wine cannot move them (MoveFileExW answers "invalid
// parameter"), so the journal is left as it is, never written over, and a
// keyed print is refused (key_not_recorded) while a print without a key
// prints.
TEST_F(WindowsJournal, AFifoOrALinkToADeviceIsNeitherReadNorWrittenOver) {
  for (const fs::path& folder : {g_fifo, g_zero}) {
    SCOPED_TRACE(folder.string());
    start(folder);
    const std::size_t before = printed();
    EXPECT_EQ(service_->journal_health().problem, Code::key_not_recorded);
    EXPECT_NE(service_->journal_health().detail.find("could not be set aside"), std::string::npos);
    EXPECT_EQ(print("odd").failure, Code::key_not_recorded);
    EXPECT_TRUE(print("").ok());
    expect_printed(before + 1);
    platform::OsSettingsFiles files;
    EXPECT_FALSE(files.read_regular_file(folder / "print-keys.json", 1024).ok());
    service_.reset();
  }
}

}  // namespace
}  // namespace tevara::spooler

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 5) {
    std::fprintf(stderr, "usage: journal_test QUEUE JOBS_FOLDER FIFO_FOLDER ZERO_FOLDER\n");
    return 2;
  }
  tevara::spooler::g_queue = argv[1];
  tevara::spooler::g_jobs = argv[2];
  tevara::spooler::g_fifo = argv[3];
  tevara::spooler::g_zero = argv[4];
  return RUN_ALL_TESTS();
}
