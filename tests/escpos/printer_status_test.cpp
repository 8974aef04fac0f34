// The status requests, the reader of the printer's replies, and what the
// replies say.
#include "escpos/printer_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tevara::escpos {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string describe(const PrinterReply& reply) {
  char text[64];
  if (const auto* s = std::get_if<StatusByte>(&reply)) {
    std::snprintf(text, sizeof text, "status %d: %02X", static_cast<int>(s->query), s->value);
  } else if (const auto* a = std::get_if<AutomaticStatus>(&reply)) {
    std::snprintf(text, sizeof text, "automatic %02X %02X %02X %02X", a->bytes[0], a->bytes[1],
                  a->bytes[2], a->bytes[3]);
  } else {
    return "done " + std::get<ProcessDone>(reply).id.text();
  }
  return text;
}

std::vector<std::string> drain(ReplyReader& reader) {
  std::vector<std::string> out;
  while (const auto reply = reader.next()) out.push_back(describe(*reply));
  return out;
}

TEST(PrinterStatus, RequestBytes) {
  EXPECT_EQ(status_request(StatusQuery::printer), (std::array<std::uint8_t, 3>{0x10, 0x04, 1}));
  EXPECT_EQ(status_request(StatusQuery::offline_cause),
            (std::array<std::uint8_t, 3>{0x10, 0x04, 2}));
  EXPECT_EQ(status_request(StatusQuery::paper_sensor),
            (std::array<std::uint8_t, 3>{0x10, 0x04, 4}));
  EXPECT_EQ(status_round_request(),
            (std::array<std::uint8_t, 9>{0x10, 0x04, 1, 0x10, 0x04, 2, 0x10, 0x04, 4}));
  EXPECT_EQ(automatic_status_request(), (std::array<std::uint8_t, 3>{0x1D, 0x61, 0x0F}));
  EXPECT_EQ(automatic_status_request(0), (std::array<std::uint8_t, 3>{0x1D, 0x61, 0x00}));
  EXPECT_EQ(
      process_id_request(*ProcessId::of("AB12")),
      (std::array<std::uint8_t, 11>{0x1D, 0x28, 0x48, 0x06, 0x00, 0x30, 0x30, 'A', 'B', '1', '2'}));
}

TEST(PrinterStatus, ProcessIds) {
  EXPECT_TRUE(ProcessId::of("    "));
  EXPECT_TRUE(ProcessId::of("~~~~"));
  for (const std::string_view bad : {"", "ABC", "ABCDE",
                                     "AB\x1F"
                                     "C",
                                     "AB\x7F"
                                     "C",
                                     "\x80xyz"})
    EXPECT_FALSE(ProcessId::of(bad)) << bad;
  EXPECT_EQ(ProcessId::from_number(0).text(), "    ");
  EXPECT_EQ(ProcessId::from_number(94).text(), "   ~");
  EXPECT_EQ(ProcessId::from_number(95).text(), "  ! ");
  EXPECT_EQ(ProcessId::from_number(95u * 95 * 95 * 95 - 1).text(), "~~~~");
  EXPECT_EQ(ProcessId::from_number(95u * 95 * 95 * 95), ProcessId::from_number(0));
  EXPECT_NE(ProcessId::from_number(1), ProcessId::from_number(2));
}

struct Dropped {
  std::size_t garbage, unasked, stale;
};

struct StreamCase {
  const char* name;
  std::string_view queries;      // sent before the stream, in order
  std::vector<const char*> ids;  // process ids waited for
  Bytes stream;
  std::vector<std::string> replies;
  Dropped dropped;
};

// Queries as their numbers ("124": DLE EOT 1, 2, 4 in turn); the bytes
// dropped as garbage, unasked status and stale process ids.
// clang-format off
const std::vector<StreamCase>& stream_cases() {
  static const std::vector<StreamCase> cases = {
      {"a round", "124", {}, {0x12, 0x12, 0x12},
       {"status 1: 12", "status 2: 12", "status 4: 12"}, {0, 0, 0}},
      {"automatic status between the answers", "124", {},
       {0x16, 0x10, 0x00, 0x00, 0x00, 0x32, 0x7E},
       {"status 1: 16", "automatic 10 00 00 00", "status 2: 32", "status 4: 7E"}, {0, 0, 0}},
      {"a late process id between the answers", "124", {"JOB1"},
       {0x1A, 0x37, 0x22, 'J', 'O', 'B', '1', 0x00, 0x36, 0x7E},
       {"status 1: 1A", "done JOB1", "status 2: 36", "status 4: 7E"}, {0, 0, 0}},
      {"an earlier job's process id", "1", {"JOB2"},
       {0x37, 0x22, 'J', 'O', 'B', '1', 0x00, 0x12, 0x37, 0x22, 'J', 'O', 'B', '2', 0x00},
       {"status 1: 12", "done JOB2"}, {0, 0, 1}},
      {"the same id answered twice", "", {"JOB3"},
       {0x37, 0x22, 'J', 'O', 'B', '3', 0x00, 0x37, 0x22, 'J', 'O', 'B', '3', 0x00},
       {"done JOB3"}, {0, 0, 1}},
      {"a status byte nobody asked for", "", {}, {0x12, 0x16}, {}, {0, 2, 0}},
      {"more answers than requests", "1", {}, {0x12, 0x16}, {"status 1: 12"}, {0, 1, 0}},
      {"garbage before an answer", "1", {}, {0xFF, 0x00, 0x81, 0x92, 0x12},
       {"status 1: 12"}, {4, 0, 0}},
      {"automatic status broken by garbage", "1", {}, {0x10, 0x00, 0xFF, 0x12},
       {"status 1: 12"}, {3, 0, 0}},
      {"an answer inside automatic status", "1", {}, {0x18, 0x00, 0x1A, 0x00, 0x0C},
       {"status 1: 1A", "automatic 18 00 00 0C"}, {0, 0, 0}},
      {"automatic status started again", "", {}, {0x10, 0x00, 0x14, 0x00, 0x00, 0x00},
       {"automatic 14 00 00 00"}, {2, 0, 0}},
      {"automatic status cut by a block answer's header", "", {},
       {0x10, 0x00, 0x37, 0x22, 'A', 'B', 'C', 'D', 0x00}, {}, {2, 0, 1}},
      {"a process id broken by an answer", "1", {"ABCD"}, {0x37, 0x22, 'A', 'B', 0x12},
       {"status 1: 12"}, {4, 0, 0}},
      {"a process id without its NUL", "1", {"ABCD"}, {0x37, 0x22, 'A', 'B', 'C', 'D', 0x12},
       {"status 1: 12"}, {6, 0, 0}},
      {"another request's block answer skipped to its NUL", "1", {},
       {0x37, 0x33, 0x31, 0x1F, 0x32, 0x34, 0x30, 0x30, 0x00, 0x12},
       {"status 1: 12"}, {9, 0, 0}},
      {"a printer id block answer skipped", "1", {},
       {0x5F, 'T', 'M', '-', 'T', '8', '8', 0x00, 0x16}, {"status 1: 16"}, {8, 0, 0}},
      {"a block answer ended by a byte it cannot hold", "1", {},
       {0x37, 0x33, 0x31, 0x1F, 0x32, 0x12}, {"status 1: 12"}, {5, 0, 0}},
      {"a lone block header", "1", {}, {0x37, 0x12}, {"status 1: 12"}, {1, 0, 0}},
      {"XON and XOFF anywhere", "1", {"WXYZ"},
       {0x11, 0x10, 0x13, 0x00, 0x11, 0x00, 0x00, 0x13,
        0x37, 0x22, 'W', 'X', 0x11, 'Y', 'Z', 0x00, 0x13, 0x12},
       {"automatic 10 00 00 00", "done WXYZ", "status 1: 12"}, {0, 0, 0}},
  };
  return cases;
}
// clang-format on

ReplyReader reader_for(const StreamCase& c) {
  ReplyReader reader;
  for (const char q : c.queries) EXPECT_TRUE(reader.expect(static_cast<StatusQuery>(q - '0')));
  for (const char* id : c.ids) EXPECT_TRUE(reader.expect(*ProcessId::of(id)));
  return reader;
}

// Each stream read whole, one byte at a time and split in two at every
// point: the same replies every time, and the same bytes dropped.
TEST(ReplyReader, StreamsSplitAnywhere) {
  for (const StreamCase& c : stream_cases()) {
    SCOPED_TRACE(c.name);
    ReplyReader whole = reader_for(c);
    whole.feed(c.stream);
    EXPECT_EQ(drain(whole), c.replies);
    EXPECT_EQ(whole.dropped().garbage, c.dropped.garbage);
    EXPECT_EQ(whole.dropped().unasked_status, c.dropped.unasked);
    EXPECT_EQ(whole.dropped().stale_process_ids, c.dropped.stale);

    ReplyReader bytewise = reader_for(c);
    for (const std::uint8_t b : c.stream) bytewise.feed(std::span(&b, 1));
    EXPECT_EQ(drain(bytewise), c.replies);

    for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
      ReplyReader split = reader_for(c);
      split.feed(std::span(c.stream).first(cut));
      std::vector<std::string> got = drain(split);
      split.feed(std::span(c.stream).subspan(cut));
      for (std::string& r : drain(split)) got.push_back(std::move(r));
      EXPECT_EQ(got, c.replies) << "cut at " << cut;
      EXPECT_EQ(split.dropped().garbage, c.dropped.garbage) << "cut at " << cut;
    }
  }
}

// A caller that stops waiting: its late answers are never taken for the
// next request's; process ids are still matched.
TEST(ReplyReader, GivingUpLeavesTheLinkOutOfStep) {
  ReplyReader reader;
  ASSERT_TRUE(reader.expect_round());
  ASSERT_TRUE(reader.expect(*ProcessId::of("LATE")));
  reader.feed(Bytes{0x12});
  EXPECT_EQ(reader.status_waiting(), 2u);
  reader.give_up_status();
  EXPECT_FALSE(reader.in_step());
  EXPECT_EQ(reader.status_waiting(), 0u);
  EXPECT_FALSE(reader.expect(StatusQuery::printer));
  EXPECT_FALSE(reader.expect_round());
  reader.feed(Bytes{0x32, 0x7E, 0x12, 0x37, 0x22, 'L', 'A', 'T', 'E', 0x00});
  EXPECT_EQ(drain(reader), (std::vector<std::string>{"status 1: 12", "done LATE"}));
  EXPECT_EQ(reader.dropped().unasked_status, 3u);
}

TEST(ReplyReader, WaitingIsBounded) {
  ReplyReader reader;
  for (std::size_t i = 0; i < ReplyReader::kMaxWaiting; ++i) {
    ASSERT_TRUE(reader.expect(StatusQuery::printer));
    ASSERT_TRUE(reader.expect(ProcessId::from_number(static_cast<std::uint32_t>(i))));
  }
  EXPECT_FALSE(reader.expect(StatusQuery::printer));
  EXPECT_FALSE(reader.expect(ProcessId::from_number(99)));
  ReplyReader round;
  for (std::size_t i = 0; i < ReplyReader::kMaxWaiting / 3; ++i) ASSERT_TRUE(round.expect_round());
  EXPECT_FALSE(round.expect_round());
  EXPECT_EQ(round.status_waiting(), ReplyReader::kMaxWaiting / 3 * 3);
}

TEST(StatusRound, TakesEachAnswerOnce) {
  StatusRound round;
  EXPECT_FALSE(sensors_of(round));
  EXPECT_TRUE(round.take({StatusQuery::paper_sensor, 0x1E}));
  EXPECT_FALSE(round.take({StatusQuery::paper_sensor, 0x12}));
  EXPECT_TRUE(round.take({StatusQuery::printer, 0x12}));
  EXPECT_FALSE(round.complete());
  EXPECT_FALSE(sensors_of(round));
  EXPECT_TRUE(round.take({StatusQuery::offline_cause, 0x12}));
  ASSERT_TRUE(round.complete());
  EXPECT_EQ(sensors_of(round)->paper, PaperLevel::near_end);
}

Sensors make(PaperLevel paper, bool cover, bool drawer, bool online, bool error = false) {
  return Sensors{paper, cover, drawer, online, error};
}

// The replies to DLE EOT 1, 2 and 4 of each state, with the bytes a raw TCP
// printer sends.
TEST(Sensors, FromTheRealTimeAnswers) {
  using enum PaperLevel;
  const struct {
    std::uint8_t printer, offline, paper;
    DrawerSignal drawer;
    Sensors sensors;
    std::optional<Code> stop;
  } cases[] = {
      {0x12, 0x12, 0x12, DrawerSignal::open_when_high, make(ok, false, false, true), {}},
      {0x16, 0x12, 0x12, DrawerSignal::open_when_high, make(ok, false, true, true), {}},
      {0x16, 0x12, 0x12, DrawerSignal::open_when_low, make(ok, false, false, true), {}},
      {0x12, 0x12, 0x12, DrawerSignal::open_when_low, make(ok, false, true, true), {}},
      {0x12, 0x12, 0x1E, DrawerSignal::open_when_high, make(near_end, false, false, true), {}},
      {0x12, 0x12, 0x16, DrawerSignal::open_when_high, make(near_end, false, false, true), {}},
      {0x1A, 0x32, 0x7E, DrawerSignal::open_when_high, make(out, false, false, false),
       Code::paper_out},
      {0x12, 0x12, 0x72, DrawerSignal::open_when_high, make(out, false, false, true),
       Code::paper_out},
      {0x1A, 0x32, 0x12, DrawerSignal::open_when_high, make(out, false, false, false),
       Code::paper_out},
      {0x1A, 0x16, 0x12, DrawerSignal::open_when_high, make(ok, true, false, false),
       Code::cover_open},
      {0x1A, 0x36, 0x7E, DrawerSignal::open_when_high, make(out, true, false, false),
       Code::cover_open},
      {0x1A, 0x52, 0x12, DrawerSignal::open_when_high, make(ok, false, false, false, true),
       Code::printer_error},
      {0x1A, 0x12, 0x12, DrawerSignal::open_when_high, make(ok, false, false, false),
       Code::printer_offline},
      {0x1E, 0x12, 0x1E, DrawerSignal::open_when_high, make(near_end, false, true, false),
       Code::printer_offline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << int(c.printer) << " " << int(c.offline) << " " << int(c.paper));
    const Sensors s = sensors_of(c.printer, c.offline, c.paper, c.drawer);
    EXPECT_EQ(s, c.sensors);
    EXPECT_EQ(stop_code(s), c.stop);
  }
}

TEST(Sensors, FromAutomaticStatus) {
  using enum PaperLevel;
  const struct {
    std::array<std::uint8_t, 4> bytes;
    Sensors sensors;
    std::optional<Code> stop;
  } cases[] = {
      {{0x10, 0x00, 0x00, 0x00}, make(ok, false, false, true), {}},
      {{0x14, 0x00, 0x00, 0x00}, make(ok, false, true, true), {}},
      {{0x10, 0x00, 0x03, 0x00}, make(near_end, false, false, true), {}},
      {{0x18, 0x00, 0x0F, 0x00}, make(out, false, false, false), Code::paper_out},
      {{0x38, 0x00, 0x00, 0x00}, make(ok, true, false, false), Code::cover_open},
      {{0x18, 0x40, 0x00, 0x00}, make(ok, false, false, false, true), Code::printer_error},
      {{0x18, 0x08, 0x00, 0x00}, make(ok, false, false, false, true), Code::printer_error},
      {{0x18, 0x00, 0x00, 0x00}, make(ok, false, false, false), Code::printer_offline},
  };
  for (const auto& c : cases) {
    const Sensors s = sensors_of(AutomaticStatus{c.bytes});
    EXPECT_EQ(s, c.sensors) << std::hex << int(c.bytes[0]);
    EXPECT_EQ(stop_code(s), c.stop) << std::hex << int(c.bytes[0]);
  }
}

TEST(Sensors, InThePagesWords) {
  EXPECT_EQ(paper_word(PaperLevel::ok), "ok");
  EXPECT_EQ(paper_word(PaperLevel::near_end), "near_end");
  EXPECT_EQ(paper_word(PaperLevel::out), "out");
  EXPECT_EQ(printer_sensors(sensors_of(0x16, 0x12, 0x1E)),
            (PrinterSensors{"printer", "near_end", "closed", "open", true}));
  EXPECT_EQ(printer_sensors(sensors_of(0x1A, 0x36, 0x7E)),
            (PrinterSensors{"printer", "out", "open", "closed", false}));
}

}  // namespace
}  // namespace tevara::escpos
