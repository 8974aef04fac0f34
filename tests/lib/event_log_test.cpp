// The log's lines, its bursts and its failures, over a log file in memory
// whose appends can be made to fail (the files themselves are tested in
// tests/platform); the support view's record and file.
#include "lib/event_log.h"

#include <gtest/gtest.h>

#include "lib/support.h"

namespace tevara {
namespace {

using namespace std::chrono_literals;

class MemoryFile final : public LogFile {
 public:
  struct Shared {
    std::vector<std::string> lines;
    std::optional<std::string> failing;  // the error every append fails with
  };
  explicit MemoryFile(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  Status append(std::string_view line) override {
    if (shared_->failing) return fail(Code::system, *shared_->failing);
    shared_->lines.emplace_back(line);
    return {};
  }
  std::string tail(std::size_t max_bytes) override {
    std::string all;
    for (const std::string& line : shared_->lines) all += line + "\n";
    return log_tail("", all, max_bytes);
  }
  std::string location() const override { return "/var/log/test.log"; }

 private:
  std::shared_ptr<Shared> shared_;
};

// 2026-01-15T10:30:00.000Z
const EventLog::Clock::time_point kStart = EventLog::Clock::time_point(1768473000s);

class LogTest : public ::testing::Test {
 protected:
  std::shared_ptr<MemoryFile::Shared> file = std::make_shared<MemoryFile::Shared>();
  std::vector<std::string> echoed;
  EventLog::Clock::time_point now = kStart;
  EventLog log{std::make_unique<MemoryFile>(file),
               [this](std::string_view line) { echoed.emplace_back(line); },
               EventLog::Options{.now = [this] { return now; }}};
};

TEST(LogTime, IsUtcWithMilliseconds) {
  EXPECT_EQ(log_time(kStart), "2026-01-15T10:30:00.000Z");
  EXPECT_EQ(log_time(kStart + 1h + 2min + 3s + 45ms), "2026-01-15T11:32:03.045Z");
  EXPECT_EQ(log_time(EventLog::Clock::time_point(951782400s)), "2000-02-29T00:00:00.000Z");
}

TEST(LogText, OneSafeLine) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  const std::vector<std::string> hidden = {token};
  struct Case {
    std::string text, line;
  } cases[] = {
      {"plain words", "plain words"},
      {"two\nlines\r\tand\x1b[31mred", "two lines  and [31mred"},
      {"C1 \xC2\x9B"
       "2J and DEL \x7F",
       "C1  2J and DEL  "},
      {"line\xE2\x80\xA8separator", "line separator"},
      {"bad \xFF\xFE bytes \xC3", "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes \xEF\xBF\xBD"},
      {"Arabic طابعة stays", "Arabic طابعة stays"},
      {"token " + token + " twice" + token, "token [hidden] twice[hidden]"},
      {"split to\nken " + token.substr(0, 16) + "\n" + token.substr(16),
       "split to ken 0123456789abcdef 0123456789abcdef"},
  };
  for (const Case& c : cases) EXPECT_EQ(log_text(c.text, hidden), c.line) << c.text;
  // A hidden text that the cleaning itself completes (a fuzzer's finding:
  // the invalid byte becomes the U+FFFD that the text ends in).
  const std::vector<std::string> odd = {"SSSSS\xEF\xBF\xBD"};
  EXPECT_EQ(log_text("SSSSSSSS\x8D", odd), "SSS[hidden]");
  const std::string cut = log_text(std::string(kMaxLogText, 'a') + "tail");
  EXPECT_EQ(cut.size(), kMaxLogText);
  EXPECT_TRUE(cut.ends_with("\xE2\x80\xA6"));
  // Cut between characters, never inside one.
  std::string arabic;
  while (arabic.size() < kMaxLogText + 10) arabic += "ب";
  const std::string cut_arabic = log_text(arabic);
  EXPECT_LE(cut_arabic.size(), kMaxLogText);
  EXPECT_EQ(log_text(cut_arabic), cut_arabic);
}

TEST(LogText, AddressesWithoutQueryOrFragment) {
  EXPECT_EQ(address_for_log("https://shop.example/sale?token=1#x"), "https://shop.example/sale");
  EXPECT_EQ(address_for_log("file:///etc/passwd"), "file:///etc/passwd");
  EXPECT_EQ(address_for_log(""), "(none)");
}

TEST(LogTail, NewestWholeLinesOldestFirst) {
  struct Case {
    std::string older, current;
    std::size_t max;
    std::string tail;
  } cases[] = {
      {"", "", 100, ""},
      {"a\nb\n", "c\n", 100, "a\nb\nc\n"},
      {"a\nb", "c\n", 100, "a\nb\nc\n"},
      {"aaaa\nbbbb\n", "cccc\n", 10, "bbbb\ncccc\n"},
      {"aaaa\nbbbb\n", "cccc\n", 9, "cccc\n"},
      {"", "aaaa\nbbbb\ncccc\n", 12, "bbbb\ncccc\n"},
      {"", "aaaaaaaaaa\n", 4, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(log_tail(c.older, c.current, c.max), c.tail)
        << c.older << "|" << c.current << "|" << c.max;
  }
}

TEST_F(LogTest, LinesGoToTheFileTheEchoAndMemory) {
  log.hide("0123456789abcdef0123456789abcdef");
  log.write("bridge", "listening on 127.0.0.1:17891");
  now += 1500ms;
  log.write("bridge", "token 0123456789abcdef0123456789abcdef\nforged: line");
  const std::vector<std::string> expected = {
      "2026-01-15T10:30:00.000Z bridge: listening on 127.0.0.1:17891",
      "2026-01-15T10:30:01.500Z bridge: token [hidden] forged: line",
  };
  EXPECT_EQ(file->lines, expected);
  EXPECT_EQ(echoed, expected);
  EXPECT_EQ(log.recent(), expected);
  EXPECT_EQ(log.tail(1000), expected[0] + "\n" + expected[1] + "\n");
  EXPECT_EQ(log.problem(), std::nullopt);
}

TEST_F(LogTest, AFloodOfOneKindIsCountedAfterItsBurst) {
  for (int i = 0; i < 25; ++i) log.write("bridge", "refused " + std::to_string(i), "refused");
  log.write("window", "another kind is written", "other");
  EXPECT_EQ(file->lines.size(), 11u);
  EXPECT_TRUE(file->lines[9].ends_with("refused 9"));
  // Once the window has passed, the next line of any kind says what was left out.
  now += 61s;
  log.write("settings", "a line of no kind");
  ASSERT_EQ(file->lines.size(), 13u);
  EXPECT_TRUE(file->lines[11].ends_with("bridge: 15 more like the last were left out in 60 s"))
      << file->lines[11];
  // And the kind starts a new burst.
  log.write("bridge", "refused again", "refused");
  EXPECT_TRUE(file->lines.back().ends_with("refused again"));
}

TEST_F(LogTest, AFileThatFailsDropsLinesSaysSoOnceAndCountsThem) {
  log.write("start", "one");
  file->failing = "No space left on device";
  for (int i = 0; i < 3; ++i) log.write("printer", "lost " + std::to_string(i));
  EXPECT_EQ(file->lines.size(), 1u);
  EXPECT_EQ(log.lost(), 3u);
  EXPECT_EQ(log.problem(), "No space left on device");
  const auto said = std::count_if(echoed.begin(), echoed.end(), [](const std::string& line) {
    return line.find("cannot be written") != std::string::npos;
  });
  EXPECT_EQ(said, 1);
  EXPECT_NE(echoed[1].find("the log file /var/log/test.log cannot be written (No space left on "
                           "device); lines are dropped until it can"),
            std::string::npos)
      << echoed[1];
  // The lost lines still reach the echo and the support view.
  EXPECT_EQ(log.recent().size(), 4u);
  file->failing.reset();
  log.write("start", "back");
  ASSERT_EQ(file->lines.size(), 3u);
  EXPECT_TRUE(
      file->lines[1].ends_with("log: 3 lines could not be written (No space left on device)"))
      << file->lines[1];
  EXPECT_TRUE(file->lines[2].ends_with("start: back"));
  EXPECT_EQ(log.problem(), std::nullopt);
}

TEST(EventLogInstalled, NothingWithoutALogThenTheInstalledOne) {
  log_event("start", "before any log: nowhere");
  auto shared = std::make_shared<MemoryFile::Shared>();
  install_event_log(std::make_shared<EventLog>(std::make_unique<MemoryFile>(shared), nullptr));
  log_event("start", "into the installed log");
  install_event_log(nullptr);
  log_event("start", "after: nowhere");
  ASSERT_EQ(shared->lines.size(), 1u);
  EXPECT_TRUE(shared->lines[0].ends_with(" start: into the installed log"));
}

TEST(RunRecord, ItsStartTime) {
  EXPECT_EQ(run_record_text(kStart, 4321), "2026-01-15T10:30:00.000Z 4321\n");
  EXPECT_EQ(run_record_started("2026-01-15T10:30:00.000Z 4321\n"), "2026-01-15T10:30:00.000Z");
  for (const char* text : {"", "\n", "garbage 12", "2026-01-15T10:30:00.000Z<script>", "Z",
                           "2026-01-15 10:30:00.000Z"}) {
    EXPECT_EQ(run_record_started(text), "an unknown time") << text;
  }
  EXPECT_EQ(run_record_process("2026-01-15T10:30:00.000Z 4321\n"), 4321u);
  for (const char* text : {"", "2026-01-15T10:30:00.000Z", "x y", "x 99999999999999999999"}) {
    EXPECT_EQ(run_record_process(text), std::nullopt) << text;
  }
}

TEST(SupportFile, TheFactsThenTheWholeLog) {
  SupportFacts facts;
  facts.version = "0.3.3";
  facts.platform = "linux";
  facts.server_url = "http://localhost:8080";
  facts.custom = true;
  facts.settings_file = "/home/till/.config/app.tevara.desktop/config.json";
  facts.bridge_port = 17891;
  facts.printers = nlohmann::ordered_json::parse(
      R"([{"name":"Receipt","default":true,"state":"ready","reasons":[],"jobs":0}])");
  facts.checks = {clock_check_result(false), {"roots", "not_checked", "the system's"}};
  facts.last_run_started = "2026-01-15T09:00:00.000Z";
  facts.crash_reports = {{"crash-20260115-090100-77.dmp", 4096}};
  facts.log_file = "/home/till/.local/state/app.tevara.desktop/tevara.log";
  facts.log_lines = {"a line"};
  const nlohmann::ordered_json state = support_state(facts);
  EXPECT_EQ(
      state.dump(),
      R"({"version":"0.3.3","platform":"linux","developer_build":false,)"
      R"("server":{"url":"http://localhost:8080","custom":true},)"
      R"("settings":{"file":"/home/till/.config/app.tevara.desktop/config.json",)"
      R"("unreadable":false,"machine_file":null,"machine_unreadable":false,)"
      R"("devices_file":null,"devices_unreadable":null},)"
      R"("bridge":{"port":17891},)"
      R"("printers":[{"name":"Receipt","default":true,"state":"ready","reasons":[],"jobs":0}],)"
      R"("devices":[],)"
      R"("journal":{"problem":null,"detail":"","copy":""},)"
      R"("checks":[{"name":"clock","outcome":"ok","detail":"not behind the build's time"},)"
      R"({"name":"roots","outcome":"not_checked","detail":"the system's"}],)"
      R"("last_run":{"ended_normally":false,"started":"2026-01-15T09:00:00.000Z"},)"
      R"("crash_reports":[{"name":"crash-20260115-090100-77.dmp","bytes":4096}],)"
      R"("crash_handling":"","update":{"staged":null},)"
      R"("log":{"file":"/home/till/.local/state/app.tevara.desktop/tevara.log",)"
      R"("problem":null,"lost":0,"lines":["a line"]}})");
  const std::string text = support_file_text(state, "first\nlast", kStart);
  EXPECT_TRUE(
      text.starts_with("Tevara Desktop support file, written 2026-01-15T10:30:00.000Z\n\n{\n"))
      << text;
  EXPECT_NE(text.find("  \"bridge\": {\n    \"port\": 17891\n  },"), std::string::npos) << text;
  EXPECT_EQ(text.find("\"lines\""), std::string::npos) << "the log's lines twice";
  EXPECT_TRUE(text.ends_with("\n---- the log, oldest line first ----\nfirst\nlast\n")) << text;
  EXPECT_EQ(support_file_name(kStart + 5s), "tevara-support-20260115-103005.txt");
}

TEST(SettingsEvents, TheServerAndTheFilesThatCouldNotBeUsed) {
  SettingsRead read;
  read.user_file = "/u/config.json";
  EXPECT_EQ(settings_events(read)[0].substr(0, 14), "the server is ");
  read.config.server_url = "http://localhost:8080";
  EXPECT_EQ(settings_events(read),
            std::vector<std::string>{
                "the server is http://localhost:8080, chosen on this computer (/u/config.json)"});
  read.config.server_url.reset();
  read.user_unreadable = true;
  read.machine_file = "/etc/xdg/app.tevara.desktop/config.json";
  read.machine_unreadable = true;
  read.machine_fault = "not_secure";
  const std::vector<std::string> events = settings_events(read);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_TRUE(events[0].ends_with(", the built-in default")) << events[0];
  EXPECT_EQ(events[1],
            "/u/config.json cannot be read as settings; it is left as it is for "
            "someone to mend");
  EXPECT_EQ(events[2],
            "the machine's preset /etc/xdg/app.tevara.desktop/config.json is not used "
            "(not_secure)");
}

TEST(DevicesEvents, TheFileAndItsDevicesOrWhyItIsNotUsed) {
  DevicesRead read;
  EXPECT_TRUE(devices_events(read).empty()) << "no devices file: nothing to say";
  read.path = "/u/devices.json";
  DeviceConfig kitchen;
  kitchen.name = "Kitchen";
  kitchen.kind = DeviceKind::label;
  kitchen.link = "tcp://10.0.0.5";
  read.devices = {kitchen};
  EXPECT_EQ(devices_events(read),
            std::vector<std::string>{"/u/devices.json: 1 devices: Kitchen (label, tcp://10.0.0.5)"});
  EXPECT_EQ(devices_json(read).dump(),
            R"([{"name":"Kitchen","kind":"label","link":"tcp://10.0.0.5","default":false}])");
  read.devices.clear();
  read.machine = true;
  read.unreadable = "device 2: no link";
  EXPECT_EQ(devices_events(read),
            std::vector<std::string>{"/u/devices.json (the machine's) cannot be used (device 2: no "
                                     "link); no device of it is used"});
}

}  // namespace
}  // namespace tevara
