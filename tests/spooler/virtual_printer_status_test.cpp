// The virtual printer's own word, over real sockets: a small client sends the
// status requests of the shell's ESC/POS module and reads the answers with
// its reader, for each state the printer's script plays.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cups_harness.h"
#include "escpos/escpos.h"
#include "escpos/printer_status.h"

namespace tevara::escpos {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One connection to the printer, with the reader of its replies.
class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() { close(fd_); }

  bool connected() const { return connected_; }
  ReplyReader& reader() { return reader_; }

  bool send_bytes(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool send_round() { return reader_.expect_round() && send_bytes(status_round_request()); }
  bool send_process_id(const char* id) {
    const ProcessId pid = *ProcessId::of(id);
    return reader_.expect(pid) && send_bytes(process_id_request(pid));
  }

  // The next `count` replies, waiting up to `limit` for them.
  std::vector<PrinterReply> replies(std::size_t count,
                                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::vector<PrinterReply> out;
    const auto until = Clock::now() + limit;
    for (;;) {
      while (out.size() < count) {
        auto reply = reader_.next();
        if (!reply) break;
        out.push_back(*reply);
      }
      if (out.size() == count || !read_some(until)) return out;
    }
  }

  // Ends the job: no more bytes from here; every reply until the printer
  // closes.
  std::vector<PrinterReply> finish() {
    shutdown(fd_, SHUT_WR);
    while (read_some(Clock::now() + std::chrono::seconds(10))) {
    }
    std::vector<PrinterReply> out;
    while (auto reply = reader_.next()) out.push_back(*reply);
    return out;
  }

  // Whether anything is there to read within `wait`.
  bool readable(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }

  // False at the end of the stream, a reset or the time limit.
  bool read_some(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    std::uint8_t buffer[256];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      reset_ = n < 0 && errno == ECONNRESET;
      return false;
    }
    reader_.feed(std::span(buffer, static_cast<std::size_t>(n)));
    return true;
  }
  bool was_reset() const { return reset_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool reset_ = false;
  ReplyReader reader_;
};

class VirtualPrinterStatus : public testing::Test {
 protected:
  // The folder of a printer's jobs, removed at the test's end.
  std::string folder() {
    folders_.push_back(fs::temp_directory_path() / ("tevara-vp-status-" + std::to_string(getpid()) +
                                                    "-" + std::to_string(folders_.size())));
    return folders_.back().string();
  }
  void start(const std::vector<std::string>& options = {}) {
    out_ = folder();
    std::string error;
    ASSERT_TRUE(printer_.start(TEVARA_VIRTUAL_PRINTER, out_.string(), &error, options)) << error;
  }
  void TearDown() override {
    printer_.stop();
    for (const fs::path& f : folders_) fs::remove_all(f);
  }

  test::VirtualPrinter printer_;
  fs::path out_;
  std::vector<fs::path> folders_;
};

StatusRound round_of(const std::vector<PrinterReply>& replies) {
  StatusRound round;
  for (const PrinterReply& r : replies)
    if (const auto* s = std::get_if<StatusByte>(&r)) {
      EXPECT_TRUE(round.take(*s));
    }
  return round;
}

Bytes small_receipt() {
  Bytes rgba(16 * 8 * 4, 0);  // 16x8, black
  return encode_receipt(16, 8, rgba, {}).value();
}

// Every state of the script: the bytes the printer answers to DLE EOT 1, 2
// and 4 and as automatic status, and what the reader makes of them. The
// client turns automatic status on first (a printer that cannot print
// processes no command but the real-time ones), and the state comes right
// after that: automatic status for it, then the answers to the round.
TEST_F(VirtualPrinterStatus, EachStateAnswersAsAPrinter) {
  using enum PaperLevel;
  const struct {
    const char* state;
    std::array<std::uint8_t, 3> round;
    std::array<std::uint8_t, 4> automatic;
    Sensors sensors;
    std::optional<Code> stop;
  } cases[] = {
      {"", {0x12, 0x12, 0x12}, {0x10, 0, 0, 0}, {ok, false, false, true, false}, {}},
      {"paper=near_end",
       {0x12, 0x12, 0x1E},
       {0x10, 0, 3, 0},
       {near_end, false, false, true, false},
       {}},
      {"paper=out",
       {0x1A, 0x32, 0x7E},
       {0x18, 0, 0x0F, 0},
       {out, false, false, false, false},
       Code::paper_out},
      {"cover=open",
       {0x1A, 0x16, 0x12},
       {0x38, 0, 0, 0},
       {ok, true, false, false, false},
       Code::cover_open},
      {"drawer=open", {0x16, 0x12, 0x12}, {0x14, 0, 0, 0}, {ok, false, true, true, false}, {}},
      {"online=no",
       {0x1A, 0x12, 0x12},
       {0x18, 0, 0, 0},
       {ok, false, false, false, false},
       Code::printer_offline},
      {"error=yes",
       {0x1A, 0x52, 0x12},
       {0x18, 0x08, 0, 0},
       {ok, false, false, false, true},
       Code::printer_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    test::VirtualPrinter printer;
    std::string error;
    const std::string script = *c.state ? std::string("at byte 3: ") + c.state : "";
    ASSERT_TRUE(printer.start(TEVARA_VIRTUAL_PRINTER, folder(), &error, {"--status", script}))
        << error;
    Client client(printer.port());
    ASSERT_TRUE(client.connected());

    ASSERT_TRUE(client.send_bytes(automatic_status_request()));
    const std::vector<PrinterReply> automatic = client.replies(*c.state ? 2 : 1);
    ASSERT_EQ(automatic.size(), *c.state ? 2u : 1u);
    EXPECT_EQ(std::get<AutomaticStatus>(automatic.front()).bytes,
              (std::array<std::uint8_t, 4>{0x10, 0, 0, 0}));
    const AutomaticStatus& now = std::get<AutomaticStatus>(automatic.back());
    EXPECT_EQ(now.bytes, c.automatic);
    EXPECT_EQ(sensors_of(now), c.sensors);

    ASSERT_TRUE(client.send_round());
    const StatusRound round = round_of(client.replies(3));
    ASSERT_TRUE(round.complete());
    EXPECT_EQ(*round.printer, c.round[0]);
    EXPECT_EQ(*round.offline_cause, c.round[1]);
    EXPECT_EQ(*round.paper_sensor, c.round[2]);
    const Sensors sensors = *sensors_of(round);
    EXPECT_EQ(sensors, c.sensors);
    EXPECT_EQ(stop_code(sensors), c.stop);
    EXPECT_TRUE(client.finish().empty());
  }
}

// The status is answered in the middle of a job, and the process id once
// everything before it is printed.
TEST_F(VirtualPrinterStatus, AnswersDuringAJobAndTheProcessIdAfterIt) {
  start();
  Client client(printer_.port());
  ASSERT_TRUE(client.connected());
  const Bytes receipt = small_receipt();
  ASSERT_TRUE(client.send_bytes(std::span(receipt).first(5)));  // ESC @, ESC a 0
  ASSERT_TRUE(client.send_round());
  const StatusRound round = round_of(client.replies(3));
  ASSERT_TRUE(round.complete());
  EXPECT_EQ(stop_code(*sensors_of(round)), std::nullopt);
  ASSERT_TRUE(client.send_bytes(std::span(receipt).subspan(5)));
  ASSERT_TRUE(client.send_process_id("JOB1"));
  const std::vector<PrinterReply> done = client.replies(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(std::get<ProcessDone>(done[0]).id.text(), "JOB1");
  EXPECT_TRUE(client.finish().empty());
  const auto line = printer_.next_job();
  ASSERT_TRUE(line);
  EXPECT_EQ(*line,
            "job 1: " + std::to_string(receipt.size() + 9 + 11) +
                " bytes, image 16x8 dots in 1 block(s), left justified, no drawer pulse, feed 4 "
                "lines, partial cut, 3 status request(s), process id \"JOB1\", ok; printer: 3 "
                "status answer(s), process id \"JOB1\" answered");
}

// A printer that cannot print still answers at once, with the job's bytes
// queued ahead of the request; the process id comes when it has printed them.
TEST_F(VirtualPrinterStatus, AnswersAheadOfQueuedPrinting) {
  const Bytes receipt = small_receipt();
  const std::size_t before_close = receipt.size() + 11 + 9;  // the job, GS ( H, the round
  start({"--status", "cover=open; at byte " + std::to_string(before_close + 1) + ": cover=closed"});
  Client client(printer_.port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send_bytes(receipt));
  ASSERT_TRUE(client.send_process_id("WAIT"));
  ASSERT_TRUE(client.send_round());
  const std::vector<PrinterReply> first = client.replies(3);
  const StatusRound round = round_of(first);
  ASSERT_TRUE(round.complete());
  EXPECT_EQ(stop_code(*sensors_of(round)), Code::cover_open);
  EXPECT_FALSE(client.readable(std::chrono::milliseconds(100)));  // nothing printed yet
  const std::uint8_t lf = 0x0A;
  ASSERT_TRUE(client.send_bytes(std::span(&lf, 1)));  // the cover shuts at this byte
  const std::vector<PrinterReply> done = client.replies(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(std::get<ProcessDone>(done[0]).id.text(), "WAIT");
  EXPECT_TRUE(client.finish().empty());
}

// Automatic status after GS a: at once, then on every change (a drawer that
// opens on the pulse and is shut again, paper running low), from a script
// in a file.
TEST_F(VirtualPrinterStatus, AutomaticStatusOnEveryChange) {
  const fs::path script = fs::path(folder()) += ".script";
  std::ofstream(script) << "# a drawer kicked open, shut by hand\n"
                           "on pulse: drawer=open\n"
                           "after 200ms: drawer=closed  # the cashier\n"
                           "\n"
                           "after 100ms: paper=near_end\n";
  folders_.push_back(script);
  start({"--status-file", script.string()});
  Client client(printer_.port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send_bytes(automatic_status_request()));
  ASSERT_TRUE(client.send_bytes(drawer_only_stream()));
  const std::vector<PrinterReply> replies = client.replies(4);
  ASSERT_EQ(replies.size(), 4u);
  std::vector<Sensors> seen;
  for (const PrinterReply& r : replies) seen.push_back(sensors_of(std::get<AutomaticStatus>(r)));
  using enum PaperLevel;
  EXPECT_EQ(seen, (std::vector<Sensors>{{ok, false, false, true, false},
                                        {ok, false, true, true, false},
                                        {ok, false, false, true, false},
                                        {near_end, false, false, true, false}}));
  EXPECT_TRUE(client.finish().empty());
}

// A model without GS ( H: the status is answered, the process id never.
TEST_F(VirtualPrinterStatus, WithoutProcessIds) {
  start({"--no-process-id"});
  Client client(printer_.port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send_bytes(small_receipt()));
  ASSERT_TRUE(client.send_process_id("NONE"));
  ASSERT_TRUE(client.send_round());
  const std::vector<PrinterReply> replies = client.finish();
  EXPECT_TRUE(round_of(replies).complete());
  EXPECT_EQ(replies.size(), 3u);  // no ProcessDone
  const auto line = printer_.next_job();
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("; printer: 3 status answer(s), process id \"NONE\" not answered (no "
                       "process-id support)"),
            std::string::npos)
      << *line;
}

// A slow reader takes a job no faster than its rate: the process id after
// the job comes no sooner than the job's length at that rate.
TEST_F(VirtualPrinterStatus, ASlowReader) {
  constexpr unsigned kRate = 20000;
  start({"--read-rate", std::to_string(kRate)});
  Client client(printer_.port());
  ASSERT_TRUE(client.connected());
  Bytes rgba(576 * 500 * 4, 255);
  const Bytes receipt = encode_receipt(576, 500, rgba, {}).value();  // 36 KB
  const auto began = Clock::now();
  ASSERT_TRUE(client.send_bytes(receipt));
  ASSERT_TRUE(client.send_process_id("SLOW"));
  const std::vector<PrinterReply> done = client.replies(1, std::chrono::seconds(20));
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  ASSERT_EQ(done.size(), 1u);
  const double least = static_cast<double>(receipt.size()) / kRate;
  EXPECT_GE(seconds, least * 0.95) << "took " << seconds << " s for " << receipt.size() << " bytes";
  EXPECT_TRUE(client.finish().empty());
}

// A close in the middle of a job: the printer resets the connection at the
// script's byte, and the sender learns it.
TEST_F(VirtualPrinterStatus, ClosesInTheMiddleOfAJob) {
  start({"--status", "at byte 1000: close"});
  Client client(printer_.port());
  ASSERT_TRUE(client.connected());
  Bytes rgba(576 * 100 * 4, 0);
  ASSERT_TRUE(client.send_bytes(encode_receipt(576, 100, rgba, {}).value()));
  while (client.read_some(Clock::now() + std::chrono::seconds(10))) {
  }
  EXPECT_TRUE(client.was_reset());
  const auto line = printer_.next_job();
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("; printer: closed by the printer at byte 1000"), std::string::npos)
      << *line;
  EXPECT_EQ(fs::file_size(out_ / "job-0001.bin"), 1000u);
}

// One connection at a time: the next one waits, unanswered, until the first
// has ended.
TEST_F(VirtualPrinterStatus, OneConnectionAtATime) {
  start();
  Client first(printer_.port());
  ASSERT_TRUE(first.send_round());
  ASSERT_EQ(first.replies(3).size(), 3u);
  Client second(printer_.port());
  ASSERT_TRUE(second.connected());
  ASSERT_TRUE(second.send_round());
  ASSERT_TRUE(first.send_round());
  ASSERT_EQ(first.replies(3).size(), 3u);  // the printer is still on the first
  EXPECT_FALSE(second.readable(std::chrono::milliseconds(200)));
  EXPECT_TRUE(first.finish().empty());
  EXPECT_TRUE(round_of(second.replies(3)).complete());
  EXPECT_TRUE(second.finish().empty());
  const auto one = printer_.next_job();
  const auto two = printer_.next_job();
  ASSERT_TRUE(one && two);
  EXPECT_EQ(one->rfind("job 1: 18 bytes", 0), 0u) << *one;
  EXPECT_EQ(two->rfind("job 2: 9 bytes", 0), 0u) << *two;
}

// Label jobs are text files beside the images.
TEST_F(VirtualPrinterStatus, LabelJobsAreSavedAsText) {
  start();
  const struct {
    std::string text, extension, summary;
  } cases[] = {
      {"^XA^FO10,10^A0N,30,30^FDHello^FS^XZ\r\n", "zpl", "ZPL label, 1 format"},
      {"SIZE 50 mm,30 mm\r\nCLS\r\nTEXT 10,10,\"3\",0,1,1,\"Hello\"\r\nPRINT 2\r\n", "tspl",
       "TSPL label, 1 print command"},
      {"\r\nN\r\nq609\r\nA26,26,0,3,1,1,N,\"Hello\"\r\nP1\r\n", "epl",
       "EPL label, 1 print command"},
  };
  unsigned number = 0;
  for (const auto& c : cases) {
    ++number;
    Client client(printer_.port());
    ASSERT_TRUE(client.send_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size())));
    EXPECT_TRUE(client.finish().empty());
    const auto line = printer_.next_job();
    ASSERT_TRUE(line);
    char file[32];
    std::snprintf(file, sizeof file, "job-%04u.%s", number, c.extension.c_str());
    EXPECT_EQ(*line, "job " + std::to_string(number) + ": " + std::to_string(c.text.size()) +
                         " bytes, " + c.summary + ", text in " + file);
    std::ifstream in(out_ / file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.text);
    EXPECT_FALSE(fs::exists(out_ / (std::string(file, 8) + ".png")));
  }
}

TEST(VirtualPrinterScript, FaultsStopTheProgram) {
  for (const char* script : {"papr=out", "after 5: paper=out", "on pulse:", "paper=empty"}) {
    std::string out;
    EXPECT_EQ(test::run_program({TEVARA_VIRTUAL_PRINTER, "--port", "0", "--status", script}, &out),
              2)
        << script;
    EXPECT_TRUE(out.empty()) << out;
  }
}

}  // namespace
}  // namespace tevara::escpos
