// The scale protocols' table read by the one parser: what each frame of
// each protocol means, how frames are cut from the line, and what a
// reading's answer holds.
#include <gtest/gtest.h>

#include <vector>

#include "devices/scale.h"
#include "devices/scale_protocols.h"

namespace tevara::devices {
namespace {

const ScaleProtocol& named(std::string_view name) {
  const ScaleProtocol* protocol = scale_protocol(name);
  EXPECT_NE(protocol, nullptr) << name;
  return *protocol;
}

struct FrameCase {
  const char* protocol;
  std::string bytes;  // without the framing
  bool reads;
  const char* text = "";  // the weight's text; "" for none
  const char* unit = "";
  bool stable = false;
  ScaleCondition condition = ScaleCondition::none;
  Answers answers = Answers::reading;
};

TEST(ScaleProtocolsTest, EachFrameReadsAsItsRuleSays) {
  using C = ScaleCondition;
  const FrameCase cases[] = {
      // Toledo: a weight, or "?" and a status byte (bits 5 and 6 set; 7 parity).
      {"toledo", "01.234", true, "1.234", "kg", true},
      {"toledo", "00.000", true, "0.000", "kg", true},
      {"toledo", "?a", true, "", "", false, C::motion, Answers::any},
      {"toledo", "?b", true, "", "", false, C::over_capacity, Answers::any},
      {"toledo", "?d", true, "", "", false, C::under_zero, Answers::any},
      {"toledo", "?c", true, "", "", false, C::motion, Answers::any},  // motion first
      {"toledo", "?h", true, "", "", false, C::zero_range, Answers::any},
      {"toledo", "?p", true, "", "", true, C::none, Answers::any},
      {"toledo", "?\xe1", true, "", "", false, C::motion, Answers::any},  // parity bit set
      {"toledo", "?\x01", false},                                         // bits 5 and 6 missing
      {"toledo", "?", false},
      {"toledo", "?ab", false},
      {"toledo", "01.234kg", false},  // no unit in this protocol
      {"toledo", "01.2.34", false},
      {"toledo", "1.", false},
      {"toledo", "", false},
      {"toledo", "12x", false},
      // Continuous lines.
      {"continuous", "ST,GS,+  1.234kg", true, "1.234", "kg", true},
      {"continuous", "US,GS,+  1.230kg", true, "1.230", "kg", false},
      {"continuous", "ST,NT,+  0.500kg", true, "0.500", "kg", true},
      {"continuous", "ST,GS,-  0.020kg", true, "-0.020", "kg", true},
      {"continuous", "ST,GS,+    250 g", true, "250", "g", true},
      {"continuous", "ST,GS,+  1.234KG", true, "1.234", "kg", true},
      {"continuous", "OL,GS,+  0.000kg", true, "", "", false, C::over_capacity},
      {"continuous", "ST,GS,+  1.234", false},     // no unit
      {"continuous", "ST,GS,+  1.234kgx", false},  // an unknown unit
      {"continuous", "ST,GS,+  1.2 34kg", false},
      {"continuous", "ST,GX,+  1.234kg", false},
      {"continuous", "GS,+  1.234kg", false},  // the tail of a line
      {"continuous", "ST,GS,", false},
      {"continuous", "ST,GS,+  1234567890123kg", false},  // too many digits
      {"continuous", "ST,GS,+  123456789.012kg", true, "123456789.012", "kg", true},
      // MT-SICS.
      {"mt-sics", "S S     1.234 kg", true, "1.234", "kg", true},
      {"mt-sics", "S D     1.230 kg", true, "1.230", "kg", false},
      {"mt-sics", "S S    -0.002 kg", true, "-0.002", "kg", true},
      {"mt-sics", "S S    120.5 g", true, "120.5", "g", true},
      {"mt-sics", "S +", true, "", "", false, C::over_capacity},
      {"mt-sics", "S -", true, "", "", false, C::under_zero},
      {"mt-sics", "S I", true, "", "", false, C::busy},
      {"mt-sics", "Z A", true, "", "", false, C::none, Answers::zero},
      {"mt-sics", "Z I", true, "", "", false, C::busy, Answers::zero},
      {"mt-sics", "T S     0.150 kg", true, "0.150", "kg", true, C::none, Answers::tare},
      {"mt-sics", "T +", true, "", "", false, C::over_capacity, Answers::tare},
      {"mt-sics", "ES", true, "", "", false, C::fault, Answers::any},
      {"mt-sics", "S S", false},
      {"mt-sics", "S S     1.234", false},
      {"mt-sics", "S X     1.234 kg", false},
      {"mt-sics", "Z A extra", false},
  };
  for (const FrameCase& c : cases) {
    const auto frame = parse_frame(named(c.protocol), c.bytes);
    ASSERT_EQ(frame.has_value(), c.reads) << c.protocol << " " << c.bytes;
    if (!frame) continue;
    EXPECT_EQ(frame->weight ? frame->weight->text : "", c.text) << c.bytes;
    EXPECT_EQ(frame->weight ? frame->weight->unit : "", c.unit) << c.bytes;
    if (frame->weight) {
      EXPECT_EQ(frame->stable, c.stable) << c.bytes;
    }
    EXPECT_EQ(frame->condition, c.condition) << c.bytes;
    EXPECT_EQ(frame->answers, c.answers) << c.bytes;
  }
}

TEST(ScaleProtocolsTest, WeightsInWholeGramsNeverRounded) {
  struct Case {
    const char* protocol;
    const char* bytes;
    std::optional<std::int64_t> grams;
    std::optional<std::int64_t> milligrams;
  };
  const Case cases[] = {
      {"continuous", "ST,GS,+  1.234kg", 1234, 1234000},
      {"continuous", "ST,GS,-  0.020kg", -20, -20000},
      {"continuous", "ST,GS,+ 12.34 kg", 12340, 12340000},
      {"continuous", "ST,GS,+    250 g", 250, 250000},
      {"continuous", "ST,GS,+  1.2345kg", std::nullopt, 1234500},
      {"mt-sics", "S S    120.5 g", std::nullopt, 120500},
      {"mt-sics", "S S    0.1234 g", std::nullopt, std::nullopt},
      {"continuous", "ST,GS,+  2.500lb", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto frame = parse_frame(named(c.protocol), c.bytes);
    ASSERT_TRUE(frame && frame->weight) << c.bytes;
    EXPECT_EQ(whole_grams(*frame->weight), c.grams) << c.bytes;
    EXPECT_EQ(whole_milligrams(*frame->weight), c.milligrams) << c.bytes;
  }
}

std::vector<std::string> cut(const ScaleProtocol& protocol, const std::vector<std::string>& pieces,
                             bool resync = false) {
  FrameCutter cutter(protocol);
  if (resync) cutter.resync();
  std::vector<std::string> frames;
  for (const std::string& piece : pieces)
    cutter.feed(piece, [&](std::string_view frame) { frames.emplace_back(frame); });
  return frames;
}

TEST(FrameCutterTest, CutsFramesAcrossReadsAndDropsWhatIsNotOne) {
  const ScaleProtocol& toledo = named("toledo");
  // Across reads; bytes before a start; a start inside a frame begins anew.
  EXPECT_EQ(cut(toledo, {"\x02"
                         "01.",
                         "234\r", "xx\x02?a\r"}),
            (std::vector<std::string>{"01.234", "?a"}));
  EXPECT_EQ(cut(toledo, {"\x02"
                         "01.2",
                         "\x02"
                         "02.000\r"}),
            (std::vector<std::string>{"02.000"}));
  // A frame longer than the protocol allows is noise, up to the next start.
  EXPECT_EQ(cut(toledo, {"\x02" + std::string(40, '1') +
                         "\r\x02"
                         "00.500\r"}),
            (std::vector<std::string>{"00.500"}));

  const ScaleProtocol& continuous = named("continuous");
  // After a resync a continuous scale's first line may be a tail: dropped.
  EXPECT_EQ(cut(continuous, {"GS,+  1.234kg\r\nST,GS,+  2.000kg\r\n"}, true),
            (std::vector<std::string>{"ST,GS,+  2.000kg"}));
  EXPECT_EQ(cut(continuous, {"ST,GS,+  1.2", "34kg\r", "\n"}),
            (std::vector<std::string>{"ST,GS,+  1.234kg"}));
  // An overlong line is dropped to its end.
  EXPECT_EQ(cut(continuous, {std::string(80, 'x') + "ST,GS,+  1.000kg\r\nST,GS,+  3.000kg\r\n"}),
            (std::vector<std::string>{"ST,GS,+  3.000kg"}));

  // The longest frame the protocol allows, and one byte more (a fuzzer's
  // finding: an end right after the limit let it through).
  const ScaleProtocol& sics = named("mt-sics");
  const std::string longest(sics.max_frame, 'S');
  EXPECT_EQ(cut(sics, {longest + "\r\n"}), (std::vector<std::string>{longest}));
  EXPECT_EQ(cut(sics, {longest + "S\r\nES\r\n"}), (std::vector<std::string>{"ES"}));
  EXPECT_EQ(cut(sics, {longest + "\rS\r\nES\r\n"}), (std::vector<std::string>{"ES"}));

  // A polled scale speaks only when asked, after a purge: nothing dropped.
  EXPECT_EQ(cut(named("mt-sics"), {"S S     1.234 kg\r\n"}, true),
            (std::vector<std::string>{"S S     1.234 kg"}));
}

TEST(ScaleProtocolsTest, EveryProtocolOfTheTableIsWhole) {
  for (const ScaleProtocol& protocol : scale_protocols()) {
    EXPECT_EQ(scale_protocol(protocol.name), &protocol);
    EXPECT_FALSE(protocol.end.empty()) << protocol.name;
    EXPECT_FALSE(protocol.rules.empty()) << protocol.name;
    EXPECT_GT(protocol.answer_within.count(), 0) << protocol.name;
  }
  EXPECT_EQ(scale_protocol("nci"), nullptr);
}

TEST(WeighRequestTest, ReadsTheQueryOrRefusesIt) {
  struct Case {
    std::optional<std::string_view> stable, wait, since;
    bool ok;
    bool want_stable = false;
    int want_wait = 0;
    std::optional<std::uint64_t> want_since = std::nullopt;
  };
  const Case cases[] = {
      {{}, {}, {}, true},
      {"1", "5", "r-77", true, true, 5, 77},
      {"0", "60", {}, true, false, 60},
      {{}, "0", "r-0", true, false, 0, 0},
      {"yes", {}, {}, false},
      {"", {}, {}, false},
      {{}, "61", {}, false},
      {{}, "-1", {}, false},
      {{}, "1.5", {}, false},
      {{}, "", {}, false},
      {{}, {}, "77", false},
      {{}, {}, "r-", false},
      {{}, {}, "r-7x", false},
      {{}, {}, "r--7", false},
      {{}, {}, "r-007", false},
      {{}, {}, "r-99999999999999999999999", false},
  };
  for (const Case& c : cases) {
    const auto request = read_weigh_request(c.stable, c.wait, c.since);
    ASSERT_EQ(request.ok(), c.ok) << c.stable.value_or("-") << " " << c.wait.value_or("-") << " "
                                  << c.since.value_or("-");
    if (!request) {
      EXPECT_EQ(request.code(), Code::bad_request);
      continue;
    }
    EXPECT_EQ(request->stable, c.want_stable);
    EXPECT_EQ(request->wait.count(), c.want_wait);
    EXPECT_EQ(request->since, c.want_since);
  }
  EXPECT_EQ(reading_name(77), "r-77");
}

TEST(ScaleAnswersTest, AReadingAndTheListInTheirJson) {
  ScaleReading reading;
  reading.id = 77;
  reading.at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1798539000123));
  reading.weight = Weight{"1.234", 1234, 3, "kg"};
  reading.stable = true;
  EXPECT_EQ(reading_json(reading),
            "{\"ok\":true,\"grams\":1234,\"weight\":\"1.234\",\"unit\":\"kg\",\"stable\":true,"
            "\"reading\":\"r-77\",\"at\":\"2026-12-29T10:10:00.123Z\"}");
  reading.weight = Weight{"2.500", 2500, 3, "lb"};
  reading.stable = false;
  EXPECT_EQ(reading_json(reading),
            "{\"ok\":true,\"weight\":\"2.500\",\"unit\":\"lb\",\"stable\":false,"
            "\"reading\":\"r-77\",\"at\":\"2026-12-29T10:10:00.123Z\"}");
  EXPECT_EQ(scales_json({{"Till", "toledo", "COM3", "ready", "", 77},
                         {"Back \"room\"", "mt-sics", "/dev/ttyUSB0", "unavailable", "unplugged",
                          std::nullopt}}),
            "{\"scales\":[{\"name\":\"Till\",\"protocol\":\"toledo\",\"port\":\"COM3\",\"state\":"
            "\"ready\",\"reading\":\"r-77\"},{\"name\":\"Back \\\"room\\\"\",\"protocol\":"
            "\"mt-sics\",\"port\":\"/dev/ttyUSB0\",\"state\":\"unavailable\",\"reason\":"
            "\"unplugged\"}]}");
}

TEST(ScaleBankTest, UnknownScalesAndProtocolsSaySo) {
  ScaleSettings settings;
  settings.name = "Till";
  settings.address.port = "COM3";
  settings.protocol = "no-such-protocol";
  ScaleBank bank({settings});
  const auto list = bank.list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].state, "unavailable");
  EXPECT_EQ(list[0].reason, "unknown protocol");
  const auto unknown = bank.weigh("Till", {});
  EXPECT_EQ(unknown.code(), Code::scale_unavailable);
  EXPECT_EQ(unknown.error().detail, "unknown protocol");
  EXPECT_EQ(bank.weigh("Other", {}).code(), Code::no_such_scale);
  EXPECT_EQ(bank.zero("Other").code(), Code::no_such_scale);
}

}  // namespace
}  // namespace tevara::devices
