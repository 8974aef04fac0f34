// winspool's status bits in the shell's words, with the bits as winspool.h
// names them.
#include "platform/windows/winspool_states.h"

#include <windows.h>
#include <winspool.h>

#include <gtest/gtest.h>

namespace tevara::platform {
namespace {

TEST(WinspoolStates, PrintersStatusAndAttributes) {
  struct Case {
    std::uint32_t status, attributes;
    PrinterCondition expected;
  };
  const Case cases[] = {
      {0, 0, {"ready", {}}},
      {PRINTER_STATUS_PRINTING, 0, {"printing", {}}},
      {PRINTER_STATUS_PROCESSING | PRINTER_STATUS_IO_ACTIVE, 0, {"printing", {}}},
      {PRINTER_STATUS_PAUSED, 0, {"paused", {"paused"}}},
      {PRINTER_STATUS_OFFLINE, 0, {"offline", {"offline"}}},
      {0, PRINTER_ATTRIBUTE_WORK_OFFLINE, {"offline", {"offline"}}},
      {PRINTER_STATUS_PAPER_OUT, 0, {"error", {"paper_out"}}},
      {PRINTER_STATUS_DOOR_OPEN, 0, {"error", {"cover_open"}}},
      {PRINTER_STATUS_PAPER_JAM | PRINTER_STATUS_ERROR, 0, {"error", {"paper_jam", "error"}}},
      {PRINTER_STATUS_TONER_LOW, 0, {"ready", {"toner_low"}}},
      {PRINTER_STATUS_NOT_AVAILABLE, 0, {"offline", {"offline"}}},
      {PRINTER_STATUS_SERVER_UNKNOWN, 0, {"offline", {"offline"}}},
      {PRINTER_STATUS_MANUAL_FEED, 0, {"ready", {"other:manual_feed"}}},
      {PRINTER_STATUS_PAPER_OUT | PRINTER_STATUS_PAUSED, 0, {"paused", {"paper_out", "paused"}}},
      {0x80000000u, 0, {"ready", {"other:0x80000000"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(winspool_printer_condition(c.status, c.attributes), c.expected)
        << std::hex << c.status << " " << c.attributes;
  }
}

TEST(WinspoolStates, JobsStatus) {
  struct Case {
    std::uint32_t status;
    JobCondition expected;
  };
  const Case cases[] = {
      {0, {"queued", {}}},
      {JOB_STATUS_SPOOLING, {"queued", {}}},
      {JOB_STATUS_PRINTING, {"printing", {}}},
      {JOB_STATUS_PRINTING | JOB_STATUS_PAPEROUT, {"printing", {"paper_out"}}},
      {JOB_STATUS_OFFLINE | JOB_STATUS_ERROR, {"queued", {"offline", "error"}}},
      {JOB_STATUS_PAUSED, {"held", {}}},
      {JOB_STATUS_PRINTED, {"completed", {}}},
      {JOB_STATUS_COMPLETE, {"completed", {}}},
      {JOB_STATUS_DELETING, {"canceled", {}}},
      {JOB_STATUS_DELETING | JOB_STATUS_PRINTED, {"completed", {}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(winspool_job_condition(c.status), c.expected) << std::hex << c.status;
  }
}

}  // namespace
}  // namespace tevara::platform
