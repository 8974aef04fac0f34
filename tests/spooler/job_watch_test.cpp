// The rule of a wait for a job's outcome, on a clock of the test's own.
#include <gtest/gtest.h>

#include "spooler/job_watch.h"

namespace tevara::spooler {
namespace {

using namespace std::chrono_literals;
using Clock = JobWatch::Clock;

const Clock::time_point t0 = Clock::time_point{} + 1h;
const PrinterCondition kReady{"ready", {}};
const PrinterCondition kPaperOut{"error", {"paper_out"}};

// The code's word; empty for none.
std::string word(const std::optional<Code>& code) {
  return code ? std::string(word_of(*code)) : std::string();
}

TEST(JobWatch, LooksNoFasterThanFourTimesASecond) {
  const JobWatch watch(t0, 10s);
  EXPECT_GE(watch.next_look(t0) - t0, 250ms);
}

TEST(JobWatch, EndsWhenTheJobHasEnded) {
  struct Case {
    std::string state;
    std::string code;
  };
  // Only a job the spooler says printed ends the wait well: one that is
  // gone without a word of how may have been deleted before it printed.
  for (const Case& c :
       {Case{"completed", ""}, Case{"gone", "job_unknown"}, Case{"canceled", "job_canceled"},
        Case{"aborted", "job_aborted"}, Case{"deleted", "job_deleted"}}) {
    JobWatch watch(t0, 10s);
    const JobWatch::Verdict v = watch.look({c.state, {}}, std::nullopt, t0);
    EXPECT_TRUE(v.done) << c.state;
    EXPECT_EQ(word(v.code), c.code) << c.state;
  }
}

TEST(JobWatch, AQueuedJobTimesOutAtTheDeadline) {
  JobWatch watch(t0, 2s);
  for (auto t = t0; t < t0 + 2s; t += 250ms)
    EXPECT_FALSE(watch.look({"queued", {}}, kReady, t).done);
  const JobWatch::Verdict v = watch.look({"printing", {}}, kReady, t0 + 2s);
  EXPECT_TRUE(v.done);
  EXPECT_EQ(word(v.code), "job_timeout");
}

TEST(JobWatch, APrinterThatKeepsTheJobBackForASecondEndsTheWait) {
  JobWatch watch(t0, 30s);
  EXPECT_FALSE(watch.look({"printing", {}}, kPaperOut, t0).done);
  EXPECT_FALSE(watch.look({"printing", {}}, kPaperOut, t0 + 750ms).done);
  const JobWatch::Verdict v = watch.look({"printing", {}}, kPaperOut, t0 + 1s);
  EXPECT_TRUE(v.done);
  EXPECT_EQ(word(v.code), "paper_out");
}

TEST(JobWatch, AMomentaryConditionDoesNotEndTheWait) {
  JobWatch watch(t0, 30s);
  EXPECT_FALSE(watch.look({"printing", {}}, kPaperOut, t0).done);
  EXPECT_FALSE(watch.look({"printing", {}}, kReady, t0 + 500ms).done);
  EXPECT_FALSE(watch.look({"printing", {}}, kPaperOut, t0 + 750ms).done);
  EXPECT_FALSE(watch.look({"printing", {}}, kPaperOut, t0 + 1500ms).done);
  // A different condition starts its own second.
  EXPECT_FALSE(
      watch.look({"printing", {}}, PrinterCondition{"offline", {"offline"}}, t0 + 1750ms).done);
  EXPECT_EQ(
      word(
          watch.look({"printing", {}}, PrinterCondition{"offline", {"offline"}}, t0 + 2750ms).code),
      "printer_offline");
}

TEST(JobWatch, ACompletedJobWinsOverThePrintersCondition) {
  JobWatch watch(t0, 30s);
  EXPECT_FALSE(watch.look({"printing", {}}, kPaperOut, t0).done);
  const JobWatch::Verdict v = watch.look({"completed", {}}, std::nullopt, t0 + 5s);
  EXPECT_TRUE(v.done);
  EXPECT_EQ(word(v.code), "");
}

}  // namespace
}  // namespace tevara::spooler
