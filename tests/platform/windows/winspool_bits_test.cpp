// The table of printer and job words uses winspool.h's own status bits.
#include <windows.h>
#include <winspool.h>

#include <gtest/gtest.h>

#include "spooler/printer_state.h"

namespace {

using tevara::spooler::describe_job;
using tevara::spooler::describe_printer;
using tevara::spooler::reason_table;

// Looks a word up in the shared table and returns the mask of the first row that has it. An
// unknown word gives 0, which equals none of the masks expected below, so a missing row fails the
// test.
std::uint32_t printer_bits_of(std::string_view word) {
  for (const auto& row : reason_table())
    if (row.word == word) return row.printer_bits;
  return 0;
}

TEST(WinspoolBits, TheTableMatchesTheSystemHeaders) {
  EXPECT_EQ(printer_bits_of("paper_out"), static_cast<std::uint32_t>(PRINTER_STATUS_PAPER_OUT));
  EXPECT_EQ(printer_bits_of("paper_jam"), static_cast<std::uint32_t>(PRINTER_STATUS_PAPER_JAM));
  EXPECT_EQ(printer_bits_of("cover_open"), static_cast<std::uint32_t>(PRINTER_STATUS_DOOR_OPEN));
  EXPECT_EQ(printer_bits_of("paused"), static_cast<std::uint32_t>(PRINTER_STATUS_PAUSED));
  // Equality, not a bit test: the row must carry exactly these four masks joined by OR, so a
  // dropped or added bit fails.
  EXPECT_EQ(printer_bits_of("offline"),
            static_cast<std::uint32_t>(PRINTER_STATUS_OFFLINE | PRINTER_STATUS_NOT_AVAILABLE |
                                       PRINTER_STATUS_SERVER_UNKNOWN | 0x2000000));
  EXPECT_EQ(printer_bits_of("error"), static_cast<std::uint32_t>(PRINTER_STATUS_ERROR));
  // The status is 0 here, so "offline" can come only from the queue's attributes; the next check
  // does the reverse.
  EXPECT_EQ(
      describe_printer(tevara::platform::WinspoolQueueFacts{0, PRINTER_ATTRIBUTE_WORK_OFFLINE})
          .state,
      "offline");
  EXPECT_EQ(
      describe_printer(tevara::platform::WinspoolQueueFacts{PRINTER_STATUS_PRINTING, 0}).state,
      "printing");
  EXPECT_EQ(describe_job(tevara::platform::WinspoolJobFacts{JOB_STATUS_PRINTED}).state,
            "completed");
  EXPECT_EQ(describe_job(tevara::platform::WinspoolJobFacts{JOB_STATUS_DELETING}).state,
            "canceled");
  EXPECT_EQ(describe_job(tevara::platform::WinspoolJobFacts{JOB_STATUS_PRINTING}).state,
            "printing");
  // A job's trouble is reported as a reason beside its state. The whole vector is compared, so one
  // bit must give one word.
  EXPECT_EQ(describe_job(tevara::platform::WinspoolJobFacts{JOB_STATUS_PAPEROUT}).reasons,
            std::vector<std::string>{"paper_out"});
  EXPECT_EQ(describe_job(tevara::platform::WinspoolJobFacts{JOB_STATUS_OFFLINE}).reasons,
            std::vector<std::string>{"offline"});
}

}  // namespace
