// The one table of printer and job words, on both systems' terms.
#include <gtest/gtest.h>

#include <set>

#include "spooler/printer_state.h"

namespace tevara::spooler {
namespace {

using platform::CupsJobFacts;
using platform::CupsQueueFacts;
using platform::WinspoolJobFacts;
using platform::WinspoolQueueFacts;
using Words = std::vector<std::string>;

TEST(ReasonTable, WordsAreUniqueAndEachSystemTermHasOneWord) {
  std::set<std::string_view> words, keywords;
  std::uint32_t printer_bits = 0, job_bits = 0;
  for (const ReasonRow& row : reason_table()) {
    EXPECT_TRUE(words.insert(row.word).second) << row.word;
    for (std::string_view keyword : row.cups)
      EXPECT_TRUE(keywords.insert(keyword).second) << keyword;
    EXPECT_EQ(printer_bits & row.printer_bits, 0u) << row.word;
    EXPECT_EQ(job_bits & row.job_bits, 0u) << row.word;
    printer_bits |= row.printer_bits;
    job_bits |= row.job_bits;
  }
  for (std::string_view word :
       {"paper_out", "paper_low", "cover_open", "offline", "paused", "not_accepting"})
    EXPECT_TRUE(words.count(word)) << word;
}

TEST(PrinterCondition, FromCups) {
  struct Case {
    CupsQueueFacts facts;
    PrinterCondition expected;
  };
  const Case cases[] = {
      {{3, {"none"}, true}, {"ready", {}}},
      {{4, {"none"}, true}, {"printing", {}}},
      {{3, {}, false}, {"error", {"not_accepting"}}},
      {{5, {"paused"}, true}, {"paused", {"paused"}}},
      {{5, {"paused"}, false}, {"paused", {"paused", "not_accepting"}}},
      {{4, {"media-empty-error"}, true}, {"error", {"paper_out"}}},
      {{4, {"media-needed"}, true}, {"error", {"paper_out"}}},
      {{3, {"media-low-warning"}, true}, {"ready", {"paper_low"}}},
      {{4, {"media-empty-warning"}, true}, {"printing", {"paper_out"}}},
      {{4, {"cover-open-error", "media-low-report"}, true}, {"error", {"cover_open", "paper_low"}}},
      {{3, {"door-open"}, true}, {"error", {"cover_open"}}},
      {{4, {"offline-report"}, true}, {"offline", {"offline"}}},
      {{4, {"connecting-to-device"}, true}, {"printing", {"connecting"}}},
      {{5, {"none"}, true}, {"error", {}}},
      {{4, {"cups-waiting-for-job-completed"}, true},
       {"printing", {"other:cups-waiting-for-job-completed"}}},
      {{4, {"fuser-over-temp-error"}, true}, {"error", {"other:fuser-over-temp-error"}}},
      {{3, {"marker-supply-low-warning"}, true}, {"ready", {"toner_low"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe_printer(c.facts), c.expected)
        << c.facts.state << " " << (c.facts.reasons.empty() ? "" : c.facts.reasons[0]);
  }
}

TEST(PrinterCondition, FromWinspool) {
  struct Case {
    WinspoolQueueFacts facts;
    PrinterCondition expected;
  };
  const Case cases[] = {
      {{0, 0}, {"ready", {}}},
      {{0x400, 0}, {"printing", {}}},           // PRINTER_STATUS_PRINTING
      {{0x4000 | 0x100, 0}, {"printing", {}}},  // PROCESSING, IO_ACTIVE
      {{0x1, 0}, {"paused", {"paused"}}},
      {{0x80, 0}, {"offline", {"offline"}}},
      {{0, 0x400}, {"offline", {"offline"}}},  // PRINTER_ATTRIBUTE_WORK_OFFLINE
      {{0x10, 0}, {"error", {"paper_out"}}},
      {{0x400000, 0}, {"error", {"cover_open"}}},
      {{0x8 | 0x2, 0}, {"error", {"paper_jam", "error"}}},
      {{0x20000, 0}, {"ready", {"toner_low"}}},
      {{0x1000, 0}, {"offline", {"offline"}}},  // NOT_AVAILABLE
      {{0x20, 0}, {"ready", {"other:manual_feed"}}},
      {{0x10 | 0x1, 0}, {"paused", {"paper_out", "paused"}}},
      {{0x80000000u, 0}, {"ready", {"other:0x80000000"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe_printer(c.facts), c.expected) << std::hex << c.facts.status;
  }
}

TEST(JobCondition, FromCupsAndWinspool) {
  EXPECT_EQ(describe_job(CupsJobFacts{3, {"none"}}), (JobCondition{"queued", {}}));
  EXPECT_EQ(describe_job(CupsJobFacts{4, {"job-hold-until-specified"}}),
            (JobCondition{"held", {"other:job-hold-until-specified"}}));
  // The scheduler's bookkeeping is left out.
  EXPECT_EQ(describe_job(CupsJobFacts{5, {"job-printing"}}), (JobCondition{"printing", {}}));
  EXPECT_EQ(describe_job(CupsJobFacts{9, {"processing-to-stop-point"}}),
            (JobCondition{"completed", {}}));
  EXPECT_EQ(describe_job(CupsJobFacts{3, {"job-incoming", "media-empty-error"}}),
            (JobCondition{"queued", {"paper_out"}}));
  EXPECT_EQ(describe_job(CupsJobFacts{7, {"job-canceled-by-user"}}).state, "canceled");
  EXPECT_EQ(describe_job(CupsJobFacts{8, {"aborted-by-system"}}).state, "aborted");
  EXPECT_EQ(describe_job(CupsJobFacts{9, {"job-completed-successfully"}}).state, "completed");
  EXPECT_EQ(describe_job(std::optional<platform::JobFacts>()), (JobCondition{"gone", {}}));

  EXPECT_EQ(describe_job(WinspoolJobFacts{0}), (JobCondition{"queued", {}}));
  EXPECT_EQ(describe_job(WinspoolJobFacts{0x8}), (JobCondition{"queued", {}}));  // spooling
  EXPECT_EQ(describe_job(WinspoolJobFacts{0x10}), (JobCondition{"printing", {}}));
  EXPECT_EQ(describe_job(WinspoolJobFacts{0x10 | 0x40}), (JobCondition{"printing", {"paper_out"}}));
  EXPECT_EQ(describe_job(WinspoolJobFacts{0x20 | 0x2}),
            (JobCondition{"queued", {"offline", "error"}}));
  EXPECT_EQ(describe_job(WinspoolJobFacts{0x1}), (JobCondition{"held", {}}));
  EXPECT_EQ(describe_job(WinspoolJobFacts{0x80}).state, "completed");
  EXPECT_EQ(describe_job(WinspoolJobFacts{0x1000}).state, "completed");
  EXPECT_EQ(describe_job(WinspoolJobFacts{0x4}).state, "canceled");
  EXPECT_EQ(describe_job(WinspoolJobFacts{0x4 | 0x80}).state, "completed");
}

TEST(JobCondition, FinalStatesAndTheirCodes) {
  struct Case {
    std::string state;
    bool final;
    std::optional<Code> failure;
  };
  const Case cases[] = {{"queued", false, {}},
                        {"held", false, {}},
                        {"printing", false, {}},
                        {"stopped", false, {}},
                        {"completed", true, {}},
                        {"gone", true, {}},
                        {"canceled", true, Code::job_canceled},
                        {"aborted", true, Code::job_aborted}};
  for (const Case& c : cases) {
    EXPECT_EQ(is_final({c.state, {}}), c.final) << c.state;
    EXPECT_EQ(final_failure({c.state, {}}), c.failure) << c.state;
  }
}

TEST(BlockingFailure, ThePrintersMostSpecificReason) {
  struct Case {
    PrinterCondition printer;
    JobCondition job;
    std::optional<Code> code;
  };
  const Case cases[] = {
      {{"ready", {}}, {"queued", {}}, std::nullopt},
      {{"printing", {"connecting"}}, {"printing", {}}, std::nullopt},
      {{"printing", {"paper_low"}}, {"printing", {}}, std::nullopt},
      {{"ready", {"not_accepting"}}, {"queued", {}}, std::nullopt},
      {{"error", {"paper_out"}}, {"printing", {}}, Code::paper_out},
      {{"error", {"cover_open", "paper_out"}}, {"printing", {}}, Code::paper_out},
      {{"error", {"cover_open"}}, {"printing", {}}, Code::cover_open},
      {{"offline", {"offline"}}, {"queued", {}}, Code::printer_offline},
      {{"paused", {"paused", "not_accepting"}}, {"queued", {}}, Code::printer_paused},
      {{"error", {}}, {"queued", {}}, Code::printer_error},
      {{"error", {"other:fuser-over-temp-error"}}, {"printing", {}}, Code::printer_error},
      {{"ready", {}}, {"printing", {"paper_out"}}, Code::paper_out},
      {{"ready", {}}, {"queued", {"error"}}, Code::printer_error},
      {{"ready", {}}, {"held", {}}, Code::job_held},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blocking_failure(c.printer, c.job), c.code) << c.printer.state << " " << c.job.state;
  }
}

}  // namespace
}  // namespace tevara::spooler
