// CUPS's printer and job states and reasons in the shell's words.
#include "platform/linux/cups_states.h"

#include <gtest/gtest.h>

namespace tevara::platform {
namespace {

TEST(CupsStates, Printers) {
  struct Case {
    int state;
    std::vector<std::string> reasons;
    bool accepting;
    PrinterCondition expected;
  };
  const Case cases[] = {
      {3, {"none"}, true, {"ready", {}}},
      {4, {"none"}, true, {"printing", {}}},
      {3, {}, false, {"error", {"not_accepting"}}},
      {5, {"paused"}, true, {"paused", {"paused"}}},
      {5, {"paused"}, false, {"paused", {"paused", "not_accepting"}}},
      {4, {"media-empty-error"}, true, {"error", {"paper_out"}}},
      {4, {"media-needed"}, true, {"error", {"paper_out"}}},
      {3, {"media-low-warning"}, true, {"ready", {"paper_low"}}},
      {4, {"media-empty-warning"}, true, {"printing", {"paper_out"}}},
      {4, {"cover-open-error", "media-low-report"}, true, {"error", {"cover_open", "paper_low"}}},
      {3, {"door-open"}, true, {"error", {"cover_open"}}},
      {4, {"offline-report"}, true, {"offline", {"offline"}}},
      {4, {"connecting-to-device"}, true, {"printing", {"connecting"}}},
      {5, {"none"}, true, {"error", {}}},
      {4,
       {"cups-waiting-for-job-completed"},
       true,
       {"printing", {"other:cups-waiting-for-job-completed"}}},
      {4, {"fuser-over-temp-error"}, true, {"error", {"other:fuser-over-temp-error"}}},
      {3, {"marker-supply-low-warning"}, true, {"ready", {"toner_low"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cups_printer_condition(c.state, c.reasons, c.accepting), c.expected)
        << c.state << " " << (c.reasons.empty() ? "" : c.reasons[0]);
  }
}

TEST(CupsStates, Jobs) {
  EXPECT_EQ(cups_job_condition(3, {"none"}), (JobCondition{"queued", {}}));
  EXPECT_EQ(cups_job_condition(4, {"job-hold-until-specified"}),
            (JobCondition{"held", {"other:job-hold-until-specified"}}));
  // The scheduler's bookkeeping is left out.
  EXPECT_EQ(cups_job_condition(5, {"job-printing"}), (JobCondition{"printing", {}}));
  EXPECT_EQ(cups_job_condition(9, {"processing-to-stop-point"}), (JobCondition{"completed", {}}));
  EXPECT_EQ(cups_job_condition(3, {"job-incoming", "media-empty-error"}),
            (JobCondition{"queued", {"paper_out"}}));
  EXPECT_EQ(cups_job_condition(7, {"job-canceled-by-user"}).state, "canceled");
  EXPECT_EQ(cups_job_condition(8, {"aborted-by-system"}).state, "aborted");
  EXPECT_EQ(cups_job_condition(9, {"job-completed-successfully"}).state, "completed");
}

}  // namespace
}  // namespace tevara::platform
