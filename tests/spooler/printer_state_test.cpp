// The print feature's rules on printer and job words.
#include <gtest/gtest.h>

#include <set>

#include "spooler/printer_state.h"

namespace tevara::spooler {
namespace {

TEST(ReasonWords, AreUniqueAndTheFamiliarOnesAreThere) {
  std::set<std::string_view> words;
  for (const ReasonWord& row : reason_words())
    EXPECT_TRUE(words.insert(row.word).second) << row.word;
  for (std::string_view word :
       {"paper_out", "paper_low", "cover_open", "offline", "paused", "not_accepting"})
    EXPECT_TRUE(words.count(word)) << word;
  EXPECT_TRUE(stops_printing("paper_out"));
  EXPECT_FALSE(stops_printing("paper_low"));
  EXPECT_FALSE(stops_printing("other:media-low"));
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
                        // Gone without a word of how it ended: it may not have printed.
                        {"gone", true, Code::job_unknown},
                        {"canceled", true, Code::job_canceled},
                        {"aborted", true, Code::job_aborted},
                        {"deleted", true, Code::job_deleted}};
  for (const Case& c : cases) {
    EXPECT_EQ(is_final({c.state, {}}), c.final) << c.state;
    EXPECT_EQ(final_failure({c.state, {}}), c.failure) << c.state;
  }
  EXPECT_EQ(describe_job(std::nullopt), (JobCondition{"gone", {}}));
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
