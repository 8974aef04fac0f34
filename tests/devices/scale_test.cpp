// The scale reader against the virtual scale of each protocol, over the
// real serial link: on Linux its pseudo-terminal, under Wine the COM port
// mapped onto it. The harness starts the virtual scale and names its
// control port (TEVARA_LINK_PEER), the port (TEVARA_SERIAL_PORT) and the
// protocol it plays (TEVARA_SCALE_PROTOCOL). What the page gets is what
// weigh() answers: the endpoints hand it over as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "../platform/links/link_checks.h"
#include "devices/scale.h"
#include "virtual_scale_test.h"

namespace tevara::devices {
namespace {

using namespace std::chrono_literals;
using test::said;
using test::since;
using test_support::env;

class ScaleTest : public test_support::VirtualScaleTest {
 protected:
  // Only the protocol's own requests ever reach the scale.
  void TearDown() override {
    scale.reset();
    expect_only_requests();
  }

  ScaleSettings settings(std::uint32_t baud = 9600) const {
    ScaleSettings s;
    s.name = "Till";
    s.address.port = env("TEVARA_SERIAL_PORT");
    s.address.baud = baud;
    s.protocol = protocol->name;
    return s;
  }

  void start(std::uint32_t baud = 9600) {
    scale = std::make_unique<Scale>(settings(baud), *protocol,
                                    serial_opener(settings(baud), *protocol));
  }

  Result<ScaleReading> weigh(bool stable = false, std::optional<std::uint64_t> after = {},
                             std::chrono::milliseconds wait = 0ms) {
    WeighRequest request;
    request.stable = stable;
    request.since = after;
    return scale->weigh(request, SteadyClock::now() + wait);
  }

  // The scale's weight once it reads `text`, within `time`.
  Result<ScaleReading> weight_becomes(const std::string& text, std::chrono::milliseconds time) {
    const auto deadline = SteadyClock::now() + time;
    Result<ScaleReading> last = fail(Code::scale_unavailable, "nothing read");
    while (SteadyClock::now() < deadline) {
      last = weigh(false, std::nullopt, 0ms);
      if (last && last->weight && last->weight->text == text) return last;
      std::this_thread::sleep_for(20ms);
    }
    return last;
  }

  std::unique_ptr<Scale> scale;
};

TEST_F(ScaleTest, AnItemPlacedBeforeTheScreenOpenedIsReadAtOnce) {
  ask("weight 1.234 stable");
  start();
  const auto begin = SteadyClock::now();
  auto reading = weigh();
  ASSERT_TRUE(reading) << said(reading.error());
  EXPECT_LT(since(begin), protocol->answer_within + 1000ms);
  ASSERT_TRUE(reading->weight);
  EXPECT_EQ(reading->weight->text, "1.234");
  EXPECT_EQ(reading->weight->unit, "kg");
  EXPECT_EQ(whole_grams(*reading->weight), 1234);
  EXPECT_TRUE(reading->stable);
  const auto age = std::chrono::system_clock::now() - reading->at;
  EXPECT_GE(age, 0s);
  EXPECT_LT(age, 2s);
  EXPECT_EQ(scale->status().state, "ready");
}

TEST_F(ScaleTest, TheSameWeightReadTwiceIsOneReading) {
  ask("weight 0.750 stable");
  start();
  auto first = weigh();
  ASSERT_TRUE(first) << said(first.error());
  std::this_thread::sleep_for(protocol->poll_every * 4 + 300ms);
  auto second = weigh();
  ASSERT_TRUE(second) << said(second.error());
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->weight->text, "0.750");
  EXPECT_EQ(second->at, first->at);
}

TEST_F(ScaleTest, ASettlingWeightIsAnsweredStableOnceItHasSettled) {
  start();
  auto empty = weigh();
  ASSERT_TRUE(empty) << said(empty.error());
  ask("settle 2.500 800");
  const auto begin = SteadyClock::now();
  while (scale->status().state != "unstable" && since(begin) < 500ms)
    std::this_thread::sleep_for(5ms);
  // While it moves, a page that does not ask for stability gets the moving
  // weight; a Toledo scale gives none in motion.
  auto moving = weigh();
  if (weighs_in_motion()) {
    ASSERT_TRUE(moving) << said(moving.error());
    EXPECT_FALSE(moving->stable);
  } else {
    ASSERT_FALSE(moving);
    EXPECT_EQ(said(moving.error()), "scale_error: motion");
  }
  auto settled = weigh(true, empty->id, 5000ms);
  ASSERT_TRUE(settled) << said(settled.error());
  EXPECT_TRUE(settled->stable);
  EXPECT_EQ(settled->weight->text, "2.500");
  EXPECT_GE(since(begin), 700ms);
  EXPECT_GT(settled->id, empty->id);
}

TEST_F(ScaleTest, AScaleThatNeverSettlesIsUnstableAtTheEndOfTheWait) {
  ask("weight 0.700 unstable");
  start();
  const auto begin = SteadyClock::now();
  auto reading = weigh(true, std::nullopt, 1500ms);
  ASSERT_FALSE(reading);
  EXPECT_EQ(said(reading.error()), "scale_unstable");
  EXPECT_GE(since(begin), 1400ms);
  EXPECT_LT(since(begin), 3500ms);
  EXPECT_EQ(scale->status().state, "unstable");
}

TEST_F(ScaleTest, OverCapacityAndUnderZeroAreErrorsWithTheirReason) {
  start();
  ASSERT_TRUE(weigh());
  ask("over");
  auto over = weigh(false, std::nullopt, 0ms);
  for (const auto deadline = SteadyClock::now() + 2s; over && SteadyClock::now() < deadline;
       over = weigh())
    std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(over);
  EXPECT_EQ(said(over.error()), "scale_error: over_capacity");
  EXPECT_EQ(scale->status().state, "error");
  EXPECT_EQ(scale->status().reason, "over_capacity");
  ask("weight -0.020 stable");
  if (protocol->name == "toledo") {
    // A weight under zero is a status with the under-zero bit.
    auto under = weight_becomes("-0.020", 2s);
    ASSERT_FALSE(under);
    EXPECT_EQ(said(under.error()), "scale_error: under_zero");
  } else {
    auto under = weight_becomes("-0.020", 2s);
    ASSERT_TRUE(under) << said(under.error());
    EXPECT_EQ(whole_grams(*under->weight), -20);
  }
}

TEST_F(ScaleTest, NoiseIsNeverAWeightAndMakesTheScaleUnreadable) {
  ask("weight 1.234 stable");
  start();
  auto good = weigh();
  ASSERT_TRUE(good) << said(good.error());
  ask("garbage on");
  const auto begin = SteadyClock::now();
  Result<ScaleReading> reading = good;
  while (reading && since(begin) < protocol->answer_within * 3) {
    EXPECT_EQ(reading->weight->text, "1.234");
    std::this_thread::sleep_for(20ms);
    reading = weigh();
  }
  ASSERT_FALSE(reading);
  // A polled scale's noise answers no request at all.
  EXPECT_TRUE(said(reading.error()) == "scale_unavailable: unreadable frames" ||
              said(reading.error()) == "scale_unavailable: no answer")
      << said(reading.error());
  EXPECT_LT(since(begin), protocol->answer_within + 1500ms);
  ask("garbage off");
  auto back = weight_becomes("1.234", 3s);
  ASSERT_TRUE(back) << said(back.error());
  EXPECT_GT(back->id, good->id);
}

TEST_F(ScaleTest, CutAndSplitFramesNeverMakeAMixedWeight) {
  start();
  expect_whole_weights_while_they_change([&]() -> Seen {
    auto reading = weigh();
    if (!reading || !reading->weight) return std::nullopt;
    return std::pair(reading->weight->text, reading->id);
  });
}

TEST_F(ScaleTest, OldBytesOnTheLineAreNeverTheWeight) {
  ask("weight 1.000 stable");
  ask("stale 9.999 40");  // frames nobody read, waiting in the port
  start();
  const auto begin = SteadyClock::now();
  while (since(begin) < 1000ms) {
    auto reading = weigh();
    ASSERT_TRUE(reading) << said(reading.error());
    EXPECT_EQ(reading->weight->text, "1.000");
    std::this_thread::sleep_for(20ms);
  }
}

TEST_F(ScaleTest, TwoPagesWaitingAtOnceGetTheSameNewReading) {
  ask("weight 0.000 stable");
  start();
  auto now = weigh();
  ASSERT_TRUE(now) << said(now.error());
  Result<ScaleReading> first = fail(Code::scale_unavailable),
                       second = fail(Code::scale_unavailable);
  std::thread a([&] { first = weigh(true, now->id, 5000ms); });
  std::thread b([&] { second = weigh(true, now->id, 5000ms); });
  std::this_thread::sleep_for(300ms);
  ask("weight 4.321 stable");
  a.join();
  b.join();
  ASSERT_TRUE(first) << said(first.error());
  ASSERT_TRUE(second) << said(second.error());
  EXPECT_EQ(first->id, second->id);
  EXPECT_GT(first->id, now->id);
  EXPECT_EQ(first->weight->text, "4.321");
}

TEST_F(ScaleTest, AnUnpluggedAdapterIsUnavailableAndReadAgainWhenBack) {
  ask("weight 0.400 stable");
  start();
  auto before = weigh();
  ASSERT_TRUE(before) << said(before.error());
  ask("unplug");
  const auto begin = SteadyClock::now();
  Result<ScaleReading> gone = before;
  while (gone && since(begin) < 3s) {
    std::this_thread::sleep_for(20ms);
    gone = weigh(false, std::nullopt, 0ms);
  }
  ASSERT_FALSE(gone);
  EXPECT_TRUE(said(gone.error()) == "scale_unavailable: unplugged" ||
              said(gone.error()) == "scale_unavailable: no such port")
      << said(gone.error());
  EXPECT_LT(since(begin), 2500ms);
  EXPECT_EQ(scale->status().state, "unavailable");
  // A page's wait does not hang on it.
  const auto asked = SteadyClock::now();
  EXPECT_FALSE(weigh(true, std::nullopt, 10000ms));
  EXPECT_LT(since(asked), 1000ms);
  ask("plug");
  auto back = weight_becomes("0.400", 5s);
  ASSERT_TRUE(back) << said(back.error());
  EXPECT_GT(back->id, before->id);
}

TEST_F(ScaleTest, ASilentScaleIsUnavailableAtOnce) {
  ask("silent on");
  start();
  const auto begin = SteadyClock::now();
  auto reading = weigh(true, std::nullopt, 10000ms);
  ASSERT_FALSE(reading);
  EXPECT_EQ(said(reading.error()), "scale_unavailable: no answer");
  EXPECT_LT(since(begin), protocol->answer_within + 1500ms);
  ask("silent off");
  EXPECT_TRUE(weight_becomes("0.000", 3s));
}

TEST_F(ScaleTest, TheLineSettingsAreThoseOfTheShopsFile) {
  ask("expect 19200 1");
  ask("weight 0.321 stable");
  start(9600);
  auto wrong = weigh(false, std::nullopt, 0ms);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(said(wrong.error()) == "scale_unavailable: unreadable frames" ||
              said(wrong.error()) == "scale_unavailable: no answer")
      << said(wrong.error());
  scale.reset();
  start(19200);
  auto right = weigh();
  ASSERT_TRUE(right) << said(right.error());
  EXPECT_EQ(right->weight->text, "0.321");
}

TEST_F(ScaleTest, ZeroAndTareAreTheProtocolsOwn) {
  ask("weight 0.050 stable");
  start();
  auto before = weigh();
  ASSERT_TRUE(before) << said(before.error());
  if (protocol->zero_request.empty()) {
    EXPECT_EQ(scale->zero().code(), Code::scale_unsupported);
  } else {
    ASSERT_TRUE(scale->zero());
    auto zeroed = weigh(true, before->id, 2000ms);
    ASSERT_TRUE(zeroed) << said(zeroed.error());
    EXPECT_EQ(zeroed->weight->text, "0.000");
    ask("unstable");
    Status refused = scale->zero();
    ASSERT_FALSE(refused);
    EXPECT_EQ(said(refused.error()),
              protocol->name == "toledo" ? "scale_error: motion" : "scale_error: busy");
  }
  ask("weight 1.500 stable");
  if (protocol->tare_request.empty()) {
    EXPECT_EQ(scale->tare().code(), Code::scale_unsupported);
  } else {
    ASSERT_TRUE(weight_becomes("1.450", 2s));  // zeroed at 0.050
    ASSERT_TRUE(scale->tare());
    EXPECT_TRUE(weight_becomes("0.000", 2s));
    ask("weight 2.000 stable");
    EXPECT_TRUE(weight_becomes("0.500", 2s));
  }
}

TEST_F(ScaleTest, TheBankListsTheScaleAndItsState) {
  ask("weight 0.200 stable");
  ScaleBank bank({settings()});
  ASSERT_TRUE(bank.weigh("Till", {}));
  auto list = bank.list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].state, "ready");
  EXPECT_TRUE(list[0].reading.has_value());
  EXPECT_EQ(list[0].protocol, protocol->name);
  ask("unplug");
  const auto begin = SteadyClock::now();
  while (bank.list()[0].state != "unavailable" && since(begin) < 3s)
    std::this_thread::sleep_for(20ms);
  list = bank.list();
  EXPECT_EQ(list[0].state, "unavailable");
  EXPECT_FALSE(list[0].reading.has_value());
  ask("plug");
}

}  // namespace
}  // namespace tevara::devices
