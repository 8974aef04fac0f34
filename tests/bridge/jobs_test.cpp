// Printer states, job outcomes and idempotency keys through the bridge: the
// shell's own services over a real CUPS scheduler of its own
// (tools/private-cups.sh), printing to the virtual receipt printer, called
// over real loopback sockets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/bridge_services.h"
#include "bridge/bridge.h"
#include "cups_harness.h"
#include "escpos/escpos.h"
#include "lib/manifest.h"
#include "raw_http.h"
#include "shell_process.h"

namespace tevara::bridge {
namespace {

using testing::http_request;
using testing::RawConnection;
using testing::RawResponse;
using testing::roundtrip;
using Headers = std::vector<std::pair<std::string, std::string>>;
using nlohmann::json;

constexpr char kToken[] = "0123456789abcdef0123456789abcdef";
constexpr char kOrigin[] = "https://shop.example.com";
// A range apart from the other bridge tests and a running shell.
constexpr std::uint16_t kFirstPort = 28891;
constexpr std::uint16_t kLastPort = 28990;

test::PrivateCups* g_cups = nullptr;
test::VirtualPrinter* g_printer = nullptr;
test::VirtualPrinter* g_stuck = nullptr;  // takes a connection and never reads

class CupsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(cups_.start(&error)) << error;
    ASSERT_TRUE(printer_.start(TEVARA_VIRTUAL_PRINTER, cups_.folder() + "/jobs", &error)) << error;
    ASSERT_TRUE(stuck_.start(TEVARA_VIRTUAL_PRINTER, cups_.folder() + "/stuck", &error, {"--hold"}))
        << error;
    g_cups = &cups_;
    g_printer = &printer_;
    g_stuck = &stuck_;
  }
  void TearDown() override {
    g_cups = nullptr;
    printer_.stop();
    stuck_.stop();
    cups_.stop();
  }

 private:
  test::PrivateCups cups_;
  test::VirtualPrinter printer_;
  test::VirtualPrinter stuck_;
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CupsEnvironment);

// An 8 x 1 receipt: its pixels, all black.
const std::string kPixels = [] {
  std::string rgba;
  for (int i = 0; i < 8; ++i) rgba += std::string("\0\0\0\xff", 4);
  return rgba;
}();

// The shell's own services in a process of their own (shell_process.h),
// journalling its keys in `data`.
class ShellProcess : public testing::ShellProcess {
 public:
  explicit ShellProcess(const std::string& data)
      : testing::ShellProcess(
            data, {.origin = kOrigin, .first_port = kFirstPort, .last_port = kLastPort}) {}
};

class BridgeJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(g_cups, nullptr) << "the scheduler did not start";
    ASSERT_TRUE(g_cups->remove_all_queues()) << g_cups->log();
    g_printer->drain();
    auto server =
        start_bridge_server(std::make_shared<AccessState>(kToken, kOrigin),
                            app::bridge_routes(spooler::make_print_service(nullptr), nullptr),
                            {.first_port = kFirstPort, .last_port = kLastPort});
    ASSERT_TRUE(server.ok()) << server.error().text();
    server_ = std::move(*server);
  }

  // A raw queue to the virtual printer (or another device).
  void add_queue(const std::string& name, std::string device = {}) {
    if (device.empty()) device = "socket://127.0.0.1:" + std::to_string(g_printer->port());
    ASSERT_EQ(g_cups->admin({"lpadmin", "-p", name, "-E", "-v", device, "-m", "raw"}), 0)
        << g_cups->log();
  }
  void admin(const std::string& command, const std::string& queue) {
    ASSERT_EQ(g_cups->admin({command, queue}), 0) << command << ' ' << queue;
  }

  std::string request(std::string_view method, std::string_view target,
                      std::string_view body = {}) const {
    return http_request(server_->port(), method, target,
                        {{"Origin", kOrigin}, {"x-tevara-token", kToken}}, body);
  }
  RawResponse send(std::string_view method, std::string_view target, std::string_view body = {}) {
    auto r = roundtrip(server_->port(), request(method, target, body));
    EXPECT_TRUE(r.has_value()) << method << ' ' << target;
    return r.value_or(RawResponse{});
  }
  RawResponse print(std::string_view query) {
    return send("POST", "/print?width=8&height=1&" + std::string(query), kPixels);
  }

  // The summary line of the next job at the virtual printer.
  std::string next_job() {
    const std::optional<std::string> line = g_printer->next_job();
    if (!line) ADD_FAILURE() << "no job reached the virtual printer\n" << g_cups->log();
    return line.value_or("");
  }
  // Proves that nothing else reached the printer: the next job is a marker
  // sent now (the drawer stream of a plain request).
  void expect_nothing_else_printed() {
    const RawResponse r = send("POST", "/drawer?printer=Receipt");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(next_job().find("drawer pulse"), std::string::npos);
  }

  std::unique_ptr<BridgeServer> server_;
};

TEST_F(BridgeJobsTest, DetailedPrinterListForAReadyAndAPausedQueue) {
  add_queue("Kitchen");
  add_queue("Receipt");
  ASSERT_EQ(g_cups->admin({"lpadmin", "-d", "Receipt"}), 0);
  admin("cupsdisable", "Kitchen");
  RawResponse r = send("GET", "/printers?detail=1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(
      r.body,
      R"({"printers":[{"name":"Kitchen","default":false,"state":"paused","reasons":["paused"],)"
      R"("jobs":0,"sensors":{"source":"spooler","paper":"ok","cover":"closed","online":true}},)"
      R"({"name":"Receipt","default":true,"state":"ready","reasons":[],"jobs":0,)"
      R"("sensors":{"source":"spooler","paper":"ok","cover":"closed","online":true}}]})");
  // A job waiting at the paused queue is counted.
  ASSERT_EQ(print("printer=Kitchen&key=k1").status, 200);
  r = send("GET", "/printers?detail=1");
  EXPECT_EQ(json::parse(r.body)["printers"][0]["jobs"], 1) << r.body;
  // Without the parameter (or with another value) the plain list.
  for (const char* target : {"/printers", "/printers?detail=0"}) {
    r = send("GET", target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"printers":["Kitchen","Receipt"]})") << target;
  }
}

// The outcome of a wait, per printer condition, and the job's state after.
TEST_F(BridgeJobsTest, WaitOutcomes) {
  struct Case {
    std::string queue;
    std::string device;   // empty: the virtual printer
    std::string command;  // run on the queue first
    std::string target;   // POST
    int status;
    std::string code;  // empty: printed
    std::string state;
  };
  const std::string stuck = "socket://127.0.0.1:" + std::to_string(g_stuck->port());
  const std::string offline = "socket://127.0.0.1:" + std::to_string(test::closed_port());
  const Case cases[] = {
      {"Ready", "", "", "/print?width=8&height=1&printer=Ready&wait=30", 200, "", "completed"},
      {"Drawer", "", "", "/drawer?printer=Drawer&wait=30", 200, "", "completed"},
      {"Paused", "", "cupsdisable", "/print?width=8&height=1&printer=Paused&wait=30", 502,
       "printer_paused", "queued"},
      {"Stuck", stuck, "", "/drawer?printer=Stuck&wait=2", 504, "job_timeout", "printing"},
      {"Offline", offline, "", "/drawer?printer=Offline&wait=2", 504, "job_timeout", "printing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queue);
    add_queue(c.queue, c.device);
    if (!c.command.empty()) admin(c.command, c.queue);
    const RawResponse r = send("POST", c.target, c.target.starts_with("/print") ? kPixels : "");
    EXPECT_EQ(r.status, c.status) << r.body;
    const json answer = json::parse(r.body);
    const int job = answer.value("job", 0);
    ASSERT_GT(job, 0) << r.body;
    const std::string id = std::to_string(job);
    if (c.code.empty()) {
      EXPECT_EQ(r.body, R"({"ok":true,"job":)" + id + R"(,"state":")" + c.state + R"("})");
      EXPECT_NE(next_job(), "");
    } else {
      EXPECT_EQ(r.body, R"({"error":true,"code":")" + c.code + R"(","job":)" + id +
                            R"(,"state":")" + c.state + R"("})");
    }
    // The job as the spooler knows it now: a failed wait leaves it queued.
    const RawResponse now = send("GET", "/jobs/" + id);
    EXPECT_EQ(now.status, 200);
    const json state = json::parse(now.body);
    EXPECT_EQ(state["job"], job);
    EXPECT_TRUE(state["reasons"].is_array());
    if (c.code.empty())
      EXPECT_EQ(state["state"], "completed");
    else
      EXPECT_NE(state["state"], "completed") << now.body;
    std::cout << "measured: " << c.queue << ": " << r.status << ' ' << r.body << "; then "
              << now.body << "\n";
    g_cups->admin({"cancel", "-a", c.queue});
  }
}

// The double-print test: the same key prints once, whatever comes between.
TEST_F(BridgeJobsTest, TheSameKeyPrintsOnce) {
  add_queue("Receipt");
  // Twice at a ready queue: one job, the same answer.
  RawResponse first = print("printer=Receipt&key=receipt-1&wait=30");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_NE(next_job(), "");
  const int job = json::parse(first.body)["job"];
  RawResponse again = print("printer=Receipt&key=receipt-1&wait=30");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, first.body);
  again = print("printer=Receipt&key=receipt-1");
  EXPECT_EQ(again.body, first.body);
  expect_nothing_else_printed();

  // A paused queue: the wait fails, the job stays; the cashier presses again
  // (same key) and once the queue is resumed it prints exactly once.
  admin("cupsdisable", "Receipt");
  first = print("printer=Receipt&key=receipt-2&wait=30");
  EXPECT_EQ(first.status, 502);
  const json failed = json::parse(first.body);
  EXPECT_EQ(failed["code"], "printer_paused");
  again = print("printer=Receipt&key=receipt-2");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(json::parse(again.body)["job"], failed["job"]) << again.body;
  EXPECT_EQ(json::parse(again.body)["state"], "queued");
  admin("cupsenable", "Receipt");
  again = print("printer=Receipt&key=receipt-2&wait=30");
  EXPECT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.body, R"({"ok":true,"job":)" + failed["job"].dump() + R"(,"state":"completed"})");
  EXPECT_NE(next_job(), "");
  expect_nothing_else_printed();
  EXPECT_NE(failed["job"], job);

  // A queue that takes no jobs: nothing was made, so the key stays free and
  // the retry prints.
  admin("cupsreject", "Receipt");
  first = print("printer=Receipt&key=receipt-3&wait=30");
  EXPECT_EQ(first.status, 502);
  EXPECT_EQ(first.body, R"({"error":true,"code":"print_failed"})");
  admin("cupsaccept", "Receipt");
  again = print("printer=Receipt&key=receipt-3&wait=30");
  EXPECT_EQ(again.status, 200) << again.body;
  EXPECT_NE(next_job(), "");
  expect_nothing_else_printed();

  // The drawer's keys are the same keys.
  ASSERT_EQ(send("POST", "/drawer?printer=Receipt&key=drawer-1&wait=30").status, 200);
  EXPECT_NE(next_job().find("drawer pulse"), std::string::npos);
  ASSERT_EQ(send("POST", "/drawer?printer=Receipt&key=drawer-1&wait=30").status, 200);
  expect_nothing_else_printed();

  // One key, one request: a drawer with a print's key, or the key with other
  // pixels, opens and prints nothing.
  RawResponse conflict = send("POST", "/drawer?printer=Receipt&key=receipt-1");
  EXPECT_EQ(conflict.status, 409);
  EXPECT_EQ(conflict.body, R"({"error":true,"code":"key_conflict"})");
  std::string other = kPixels;
  other.replace(0, 3, "\xff\xff\xff");  // one white dot
  conflict = send("POST", "/print?width=8&height=1&printer=Receipt&key=receipt-1", other);
  EXPECT_EQ(conflict.status, 409);
  EXPECT_EQ(conflict.body, R"({"error":true,"code":"key_conflict"})");
  conflict = print("printer=Receipt&key=receipt-1&cut=0");
  EXPECT_EQ(conflict.status, 409);
  expect_nothing_else_printed();
}

TEST_F(BridgeJobsTest, WithoutTheNewParametersTheAnswersAreAsBefore) {
  add_queue("Receipt");
  RawResponse r = print("printer=Receipt");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true})");
  EXPECT_NE(next_job(), "");
  r = send("POST", "/drawer?printer=Receipt");
  EXPECT_EQ(r.body, R"({"ok":true})");
  EXPECT_NE(next_job(), "");
  // A name that no printer has is not an outage: no retry can help.
  r = print("printer=Nowhere");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"error":true,"code":"no_such_printer"})");
  // A key alone: the job and its state as sent.
  r = print("printer=Receipt&key=abc");
  EXPECT_EQ(r.status, 200);
  const int job = json::parse(r.body)["job"];
  EXPECT_EQ(r.body, R"({"ok":true,"job":)" + std::to_string(job) + R"(,"state":"queued"})");
  EXPECT_NE(next_job(), "");
}

TEST_F(BridgeJobsTest, BadWaitsAndKeysAreRefusedAndPrintNothing) {
  add_queue("Receipt");
  const std::string long_key(65, 'k');
  for (const std::string& query : std::vector<std::string>{
           "wait=61", "wait=-1", "wait=abc", "wait=", "wait=1.5", "wait=100", "wait=%2B5",
           "key=", "key=" + long_key, "key=a%20b", "key=%C3%A9", "key=a%7Fb", "wait=5&key="}) {
    SCOPED_TRACE(query);
    RawResponse r = print("printer=Receipt&" + query);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":true,"code":"bad_request"})");
    r = send("POST", "/drawer?printer=Receipt&" + query);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":true,"code":"bad_request"})");
  }
  expect_nothing_else_printed();
  // The longest key and the longest wait are fine.
  const RawResponse r = send("POST", "/drawer?printer=Receipt&wait=60&key=" + long_key.substr(1));
  EXPECT_EQ(r.status, 200) << r.body;
}

TEST_F(BridgeJobsTest, JobsAreKnownByTheirDecimalIdOnly) {
  add_queue("Receipt");
  const RawResponse r = send("POST", "/drawer?printer=Receipt&wait=30");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(next_job(), "");
  const std::string id = std::to_string(json::parse(r.body)["job"].get<int>());
  const RawResponse known = send("GET", "/jobs/" + id);
  EXPECT_EQ(known.status, 200);
  EXPECT_TRUE(known.body.starts_with(R"({"job":)" + id + R"(,"state":"completed","reasons":[)"))
      << known.body;
  for (const std::string& target : std::vector<std::string>{
           "/jobs/" + id + "x", "/jobs/+" + id, "/jobs/-" + id, "/jobs/", "/jobs",
           "/jobs/4294967296", "/jobs/" + id + "/", "/jobs/%3" + id}) {
    SCOPED_TRACE(target);
    const RawResponse r404 = send("GET", target);
    EXPECT_EQ(r404.status, 404);
    EXPECT_EQ(r404.body, R"({"error":true,"code":"not_found"})");
  }
  // A job id this shell never sent is a job it does not know, not a missing endpoint.
  for (const char* unknown : {"0", "99999"}) {
    const RawResponse r404 = send("GET", std::string("/jobs/") + unknown);
    EXPECT_EQ(r404.status, 404);
    EXPECT_EQ(r404.body,
              std::string(R"({"error":true,"code":"job_unknown","job":)") + unknown + "}");
  }
  EXPECT_EQ(send("POST", "/jobs/" + id).status, 404);
}

// A crash between the first press and the retry: the journal in the user's
// data folder keeps every key with its job, so the retry after the restart
// answers the queued job, or job_unknown for one the spooler has forgotten,
// and never prints a second copy.
TEST_F(BridgeJobsTest, AKeySurvivesACrashOfTheShell) {
  add_queue("Receipt");
  add_queue("Gone");
  admin("cupsdisable", "Receipt");
  admin("cupsdisable", "Gone");
  char pattern[] = "/tmp/tevara-journal-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string data = pattern;
  const std::string url = "/print?width=8&height=1&printer=Receipt&";

  auto shell = std::make_unique<ShellProcess>(data);
  ASSERT_TRUE(shell->started());
  RawResponse r = shell->send("POST", url + "key=crash-1&wait=3", kPixels);
  EXPECT_EQ(r.status, 502) << r.body;
  const json paused = json::parse(r.body);
  EXPECT_EQ(paused["code"], "printer_paused");
  const int job = paused["job"];
  const std::string gone = "/print?width=8&height=1&printer=Gone&key=crash-2";
  r = shell->send("POST", gone, kPixels);
  ASSERT_EQ(r.status, 200) << r.body;
  const int forgotten = json::parse(r.body)["job"];
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(data) /
                                      std::string(manifest().identifier) / "print-keys.json"));
  shell->kill();

  // The second job's queue is removed, and its jobs with it, while the shell is down.
  ASSERT_EQ(g_cups->admin({"lpadmin", "-x", "Gone"}), 0);
  shell = std::make_unique<ShellProcess>(data);
  ASSERT_TRUE(shell->started());
  r = shell->send("POST", url + "key=crash-1", kPixels);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true,"job":)" + std::to_string(job) + R"(,"state":"queued"})");
  r = shell->send("GET", "/jobs/" + std::to_string(job));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body.starts_with(R"({"job":)" + std::to_string(job) + R"(,"state":"queued")"))
      << r.body;
  r = shell->send("POST", gone, kPixels);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body,
            R"({"error":true,"code":"job_unknown","job":)" + std::to_string(forgotten) + "}");
  // The same key with another receipt is refused after the restart too.
  r = shell->send("POST", url + "key=crash-1&cut=0", kPixels);
  EXPECT_EQ(r.status, 409);
  shell->kill();

  // Once more, and the queue resumes: the receipt prints exactly once.
  shell = std::make_unique<ShellProcess>(data);
  ASSERT_TRUE(shell->started());
  admin("cupsenable", "Receipt");
  r = shell->send("POST", url + "key=crash-1&wait=30", kPixels);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"ok":true,"job":)" + std::to_string(job) + R"(,"state":"completed"})");
  EXPECT_NE(next_job(), "");
  shell->kill();
  expect_nothing_else_printed();
  std::filesystem::remove_all(data);
}

// A wait holds neither the bridge thread nor other connections.
TEST_F(BridgeJobsTest, OtherRequestsAreAnsweredWhileAWaitIsUnderWay) {
  add_queue("Receipt");
  add_queue("Stuck", "socket://127.0.0.1:" + std::to_string(g_stuck->port()));
  RawConnection waiting(server_->port());
  ASSERT_TRUE(waiting.connected());
  ASSERT_TRUE(waiting.send_all(request("POST", "/drawer?printer=Stuck&wait=6")));
  // The waiting request has reached its wait when its job is queued.
  for (int i = 0; i < 100; ++i) {
    std::string out;
    g_cups->admin({"lpstat", "-o", "Stuck"}, &out);
    if (!out.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(send("GET", "/status").status, 200);
  RawResponse printed = print("printer=Receipt&wait=30");
  EXPECT_EQ(printed.status, 200) << printed.body;
  EXPECT_NE(next_job(), "");
  EXPECT_EQ(send("GET", "/printers").status, 200);
  // All that came while the first still waits for its printer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(waiting.readable_now(0));
  const std::optional<RawResponse> late = waiting.read_response();
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->status, 504);
  EXPECT_EQ(json::parse(late->body)["code"], "job_timeout");
  g_cups->admin({"cancel", "-a", "Stuck"});
}

}  // namespace
}  // namespace tevara::bridge
