// The print keys' journal of a shell in a process of its own (the bridge
// test server with the shell's own services), over a real CUPS scheduler of
// its own (tools/private-cups.sh) in front of the virtual receipt printer,
// and a network receipt printer of the shop's devices file (the virtual
// printer on TCP): a keyed print when the journal cannot be written, when it
// was cut in half between two runs, when a FIFO or a link to a device stands
// in its place, and when it holds a million entries. No receipt prints twice.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "cups_harness.h"
#include "lib/manifest.h"
#include "shell_process.h"
#include "spooler/key_journal.h"

namespace tevara::bridge {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RawResponse;
using testing::ShellProcess;

constexpr char kOrigin[] = "https://shop.example.com";
// A range apart from the other bridge tests and a running shell.
constexpr std::uint16_t kFirstPort = 28991;
constexpr std::uint16_t kLastPort = 29090;

test::PrivateCups* g_cups = nullptr;
test::VirtualPrinter* g_printer = nullptr;  // behind the CUPS queue "Receipt"
test::VirtualPrinter* g_kitchen = nullptr;  // the shop's network printer "Kitchen"

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(cups_.start(&error)) << error;
    ASSERT_TRUE(printer_.start(TEVARA_VIRTUAL_PRINTER, cups_.folder() + "/jobs", &error)) << error;
    ASSERT_TRUE(kitchen_.start(TEVARA_VIRTUAL_PRINTER, cups_.folder() + "/kitchen", &error))
        << error;
    g_cups = &cups_;
    g_printer = &printer_;
    g_kitchen = &kitchen_;
  }
  void TearDown() override {
    g_cups = nullptr;
    printer_.stop();
    kitchen_.stop();
    cups_.stop();
  }

 private:
  test::PrivateCups cups_;
  test::VirtualPrinter printer_;
  test::VirtualPrinter kitchen_;
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new Environment);

// An 8 x 1 receipt: its pixels, all black.
const std::string kPixels = [] {
  std::string rgba;
  for (int i = 0; i < 8; ++i) rgba += std::string("\0\0\0\xff", 4);
  return rgba;
}();

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary)
      .write(text.data(), static_cast<std::streamsize>(text.size()));
}
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}
// The most memory the process has held, in KiB (VmHWM).
long peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(g_cups, nullptr) << "the scheduler did not start";
    ASSERT_TRUE(g_cups->remove_all_queues()) << g_cups->log();
    const std::string device = "socket://127.0.0.1:" + std::to_string(g_printer->port());
    ASSERT_EQ(g_cups->admin({"lpadmin", "-p", "Receipt", "-E", "-v", device, "-m", "raw"}), 0)
        << g_cups->log();
    g_printer->drain();
    g_kitchen->drain();
    char pattern[] = "/tmp/tevara-journal-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    data_ = pattern;
    folder_ = fs::path(data_) / std::string(manifest().identifier);
    fs::create_directories(folder_);
    devices_ = (fs::path(data_) / "devices.json").string();
    write_text(devices_,
               R"({"devices":[{"name":"Kitchen","kind":"receipt","link":"tcp://127.0.0.1:)" +
                   std::to_string(g_kitchen->port()) + "\"}]}");
    fs::copy_file(devices_, folder_ / "devices.json");
    errors_ = data_ + "/stderr.txt";
  }
  void TearDown() override { fs::remove_all(data_); }

  std::unique_ptr<ShellProcess> start(std::vector<std::string> prefix = {}, std::string data = {}) {
    auto shell = std::make_unique<ShellProcess>(data.empty() ? data_ : data,
                                                ShellProcess::Options{.origin = kOrigin,
                                                                      .first_port = kFirstPort,
                                                                      .last_port = kLastPort,
                                                                      .prefix = std::move(prefix),
                                                                      .errors = errors_});
    EXPECT_TRUE(shell->started()) << read_text(errors_);
    return shell;
  }
  static RawResponse print(ShellProcess& shell, const std::string& query) {
    return shell.send("POST", "/print?width=8&height=1&" + query, kPixels);
  }
  static int job_of(const RawResponse& r) { return json::parse(r.body).value("job", 0); }

  // The next job's summary line at a printer.
  static std::string next_job(test::VirtualPrinter& printer) {
    const std::optional<std::string> line = printer.next_job();
    if (!line) ADD_FAILURE() << "no job reached the virtual printer\n" << g_cups->log();
    return line.value_or("");
  }
  // Nothing else reached either printer: the next job at each is a marker
  // sent now without a key.
  static void expect_nothing_else_printed(ShellProcess& shell) {
    for (const auto& [name, printer] :
         {std::pair{"Receipt", g_printer}, std::pair{"Kitchen", g_kitchen}}) {
      const RawResponse r = shell.send("POST", std::string("/drawer?printer=") + name);
      ASSERT_EQ(r.status, 200) << name << ' ' << r.body;
      EXPECT_NE(next_job(*printer).find("drawer pulse"), std::string::npos) << name;
    }
  }

  fs::path journal() const { return folder_ / "print-keys.json"; }
  fs::path copy() const { return folder_ / "print-keys.json.unreadable"; }

  std::string data_;
  fs::path folder_;
  std::string devices_;
  std::string errors_;
};

// A full disk: the shell's data folder on a small tmpfs of its own mount
// namespace (unshare), filled before the shell starts. Nothing a key guards
// is sent; once the disk has room, the same key prints once.
TEST_F(JournalTest, AKeyThatCannotBeWrittenIsNotPrinted) {
  const std::string disk = data_ + "/disk";
  fs::create_directories(disk);
  const std::vector<std::string> full_disk = {
      "unshare",
      "--user",
      "--map-root-user",
      "--mount",
      "sh",
      "-c",
      "disk=$0 devices=$1; shift; mount -t tmpfs -o size=64k tmpfs \"$disk\" || exit 125; "
      "mkdir \"$disk/app.tevara.desktop\" && cp \"$devices\" \"$disk/app.tevara.desktop/\" && "
      "{ cat /dev/zero > \"$disk/filler\" 2>/dev/null; exec \"$@\"; }",
      disk,
      devices_};
  auto shell = start(full_disk, disk);
  ASSERT_TRUE(shell->started());
  for (const std::string& query :
       {std::string("printer=Receipt&key=full-1"), std::string("printer=Receipt&key=full-1&wait=5"),
        std::string("printer=Kitchen&key=full-2")}) {
    SCOPED_TRACE(query);
    const RawResponse r = print(*shell, query);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, R"({"error":true,"code":"key_not_recorded"})");
  }
  // Without a key nothing is promised: both printers print.
  expect_nothing_else_printed(*shell);
  // Said once, with the system's own words.
  const std::string said = read_text(errors_);
  EXPECT_EQ(count(said, "could not be written"), 1u) << said;
  EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
  shell->kill();

  shell = start();
  RawResponse first = print(*shell, "printer=Receipt&key=full-1&wait=30");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_NE(next_job(*g_printer), "");
  EXPECT_EQ(print(*shell, "printer=Receipt&key=full-1&wait=30").body, first.body);
  ASSERT_EQ(print(*shell, "printer=Kitchen&key=full-2").status, 200);
  EXPECT_NE(next_job(*g_kitchen), "");
  ASSERT_EQ(print(*shell, "printer=Kitchen&key=full-2").status, 200);
  expect_nothing_else_printed(*shell);
}

// Cut in half between two runs: the damaged file is kept whole beside it,
// what can be read of it is kept, every key it lost is looked up in CUPS by
// its job's name before anything is sent, and the shop's own printer, which
// numbers no jobs, takes no unknown key for ten minutes.
TEST_F(JournalTest, AJournalCutInHalfIsKeptAndNoKeyPrintsTwice) {
  ASSERT_EQ(g_cups->admin({"cupsdisable", "Receipt"}), 0);
  auto shell = start();
  std::map<std::string, int> jobs;
  for (const char* key : {"cut-1", "cut-2", "cut-3", "cut-4"}) {
    const RawResponse r = print(*shell, std::string("printer=Receipt&key=") + key);
    ASSERT_EQ(r.status, 200) << r.body;
    jobs[key] = job_of(r);
  }
  ASSERT_EQ(print(*shell, "printer=Kitchen&key=kitchen-1").status, 200);
  EXPECT_NE(next_job(*g_kitchen), "");
  shell->kill();

  const std::string whole = read_text(journal());
  const std::string half = whole.substr(0, whole.size() / 2);
  write_text(journal(), half);
  std::set<std::string> kept;
  for (const spooler::JournalEntry& e : spooler::read_journal(half).entries) kept.insert(e.key);
  ASSERT_FALSE(kept.contains("cut-4"));
  ASSERT_FALSE(kept.contains("kitchen-1"));

  shell = start();
  ASSERT_TRUE(shell->started());
  EXPECT_EQ(read_text(copy()), half);
  const std::string said = read_text(errors_);
  EXPECT_EQ(count(said, "was damaged"), 1u) << said;
  const spooler::JournalRead written = spooler::read_journal(read_text(journal()));
  EXPECT_EQ(written.fault, "");
  EXPECT_TRUE(written.damaged);
  // Each queued job answered, the lost ones found by their names.
  for (const auto& [key, job] : jobs) {
    const RawResponse r = print(*shell, "printer=Receipt&key=" + key);
    EXPECT_EQ(r.status, 200) << key << ' ' << r.body;
    EXPECT_EQ(job_of(r), job) << key;
  }
  for (const char* key : {"kitchen-1", "kitchen-2"}) {
    const RawResponse r = print(*shell, std::string("printer=Kitchen&key=") + key);
    EXPECT_EQ(r.status, 503) << key;
    EXPECT_EQ(r.body, R"({"error":true,"code":"journal_damaged"})") << key;
  }
  // The queue resumes: the four receipts print, once each.
  ASSERT_EQ(g_cups->admin({"cupsenable", "Receipt"}), 0);
  for (int i = 0; i < 4; ++i) EXPECT_NE(next_job(*g_printer), "");
  const RawResponse done = print(*shell, "printer=Receipt&key=cut-4&wait=30");
  EXPECT_EQ(done.body,
            R"({"ok":true,"job":)" + std::to_string(jobs["cut-4"]) + R"(,"state":"completed"})");
  expect_nothing_else_printed(*shell);
}

// In the journal's place something that is not a file: the start neither
// waits on it nor reads it, it is set aside as it is, and keys print once.
TEST_F(JournalTest, AFifoOrALinkToADeviceIsNeitherWaitedOnNorRead) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    bool (*is)(const fs::path&);
  };
  const Case cases[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       [](const fs::path& p) { return fs::is_fifo(fs::symlink_status(p)); }},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       [](const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(journal());
    fs::remove(copy());
    c.make(journal());
    auto shell = start();
    ASSERT_TRUE(shell->started());
    EXPECT_LT(peak_kib(shell->pid()), 200 * 1024);
    EXPECT_TRUE(c.is(copy()));
    const std::string key = "odd-" + std::to_string(++n);
    const RawResponse first = print(*shell, "printer=Receipt&key=" + key);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_NE(next_job(*g_printer), "");
    EXPECT_EQ(job_of(print(*shell, "printer=Receipt&key=" + key)), job_of(first));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(journal())));
    expect_nothing_else_printed(*shell);
  }
}

// A million entries, as no shell writes (it keeps 4,096 keys): the start
// reads none of them (more bytes than 4,096 keys can take), keeps the file
// aside, and a key it held is found by its job's name.
TEST_F(JournalTest, AMillionEntriesAreSetAsideAtOnce) {
  ASSERT_EQ(g_cups->admin({"cupsdisable", "Receipt"}), 0);
  auto shell = start();
  const RawResponse first = print(*shell, "printer=Receipt&key=million");
  ASSERT_EQ(first.status, 200) << first.body;
  shell->kill();
  const spooler::JournalRead read = spooler::read_journal(read_text(journal()));
  ASSERT_EQ(read.entries.size(), 1u);
  {
    std::FILE* out = std::fopen(journal().c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("{\"keys\":[", out);
    for (int i = 0; i < 1'000'000; ++i) {
      std::fprintf(out,
                   "{\"key\":\"receipt-%07d\",\"request\":\"%d\",\"since\":1700000000000,"
                   "\"printer\":\"Receipt\"},",
                   i, i);
    }
    const std::string last = spooler::serialize_journal(read.entries);
    const std::string entry = last.substr(last.find('[') + 1, last.rfind(']') - last.find('[') - 1);
    std::fputs((entry + "]}").c_str(), out);
    ASSERT_EQ(std::fclose(out), 0);
  }
  const auto size = fs::file_size(journal());
  EXPECT_GT(size, spooler::max_journal_bytes(4096));

  shell = start();
  ASSERT_TRUE(shell->started());
  EXPECT_LT(peak_kib(shell->pid()), 200 * 1024);
  EXPECT_EQ(fs::file_size(copy()), size);
  const RawResponse again = print(*shell, "printer=Receipt&key=million");
  EXPECT_EQ(again.body, first.body);
  ASSERT_EQ(g_cups->admin({"cupsenable", "Receipt"}), 0);
  EXPECT_NE(next_job(*g_printer), "");
  expect_nothing_else_printed(*shell);
}

}  // namespace
}  // namespace tevara::bridge
