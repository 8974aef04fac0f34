// winspool's status bits in the shell's words, with the bits as winspool.h
// names them.
#include "platform/windows/winspool_states.h"

#include <vector>

#include "platform/windows/winspool_jobs.h"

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
      {JOB_STATUS_DELETING, {"deleted", {}}},
      {JOB_STATUS_DELETING | JOB_STATUS_PRINTING, {"deleted", {}}},
      {JOB_STATUS_DELETING | JOB_STATUS_PRINTED, {"completed", {}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(winspool_job_condition(c.status), c.expected) << std::hex << c.status;
  }
}

// How a job that winspool lists no more ended, from what its notifications
// said while it was listed: one batch of notices per notification.
TEST(WinspoolStates, AVanishedJobIsToldByItsTrail) {
  using Batch = std::vector<JobNotice>;
  const auto status = [](std::uint32_t bits) {
    return JobNotice{7, JOB_NOTIFY_FIELD_STATUS, bits};
  };
  const auto bytes = [](std::uint32_t printed, std::uint32_t total) {
    return Batch{{7, JOB_NOTIFY_FIELD_BYTES_PRINTED, printed},
                 {7, JOB_NOTIFY_FIELD_TOTAL_BYTES, total}};
  };
  const auto with = [](Batch a, const Batch& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* what;
    std::vector<Batch> batches;
    std::optional<std::string> state;
  };
  const Case cases[] = {
      {"marked printed",
       {{status(JOB_STATUS_SPOOLING)}, {status(JOB_STATUS_PRINTING)}, {status(JOB_STATUS_PRINTED)}},
       "completed"},
      {"printed, then removed by the spooler",
       {{status(JOB_STATUS_PRINTING)}, {status(JOB_STATUS_DELETING | JOB_STATUS_PRINTED)}},
       "completed"},
      {"seen printing to its last byte",
       {{status(JOB_STATUS_PRINTING)}, bytes(300, 300)},
       "completed"},
      {"deleted while it waited",
       {{status(JOB_STATUS_SPOOLING)}, {status(0)}, {status(JOB_STATUS_DELETING)}},
       "deleted"},
      {"deleted part-way",
       {{status(JOB_STATUS_PRINTING)},
        bytes(100, 300),
        {status(JOB_STATUS_DELETING | JOB_STATUS_PRINTING)}},
       "deleted"},
      {"deleted and at its last byte in one notification",
       {{status(JOB_STATUS_PRINTING)}, with({status(JOB_STATUS_DELETING)}, bytes(300, 300))},
       "deleted"},
      {"all its bytes so far while it is still spooled, then deleted",
       {{status(JOB_STATUS_SPOOLING | JOB_STATUS_PRINTING)},
        bytes(300, 300),
        {status(JOB_STATUS_DELETING)}},
       "deleted"},
      {"gone after an error",
       {{status(JOB_STATUS_PRINTING)}, {status(JOB_STATUS_ERROR | JOB_STATUS_PRINTING)}},
       "aborted"},
      {"deleted after an error",
       {{status(JOB_STATUS_ERROR)}, {status(JOB_STATUS_DELETING)}},
       "deleted"},
      {"only seen printing", {{status(JOB_STATUS_PRINTING)}}, std::nullopt},
      {"nothing seen (Wine's spooler sends no notifications)", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    JobTrail trail;
    for (const Batch& batch : c.batches) note_job_notices(trail, batch);
    const std::optional<JobCondition> ended = vanished_job(trail);
    EXPECT_EQ(ended ? std::optional<std::string>(ended->state) : std::nullopt, c.state) << c.what;
  }
}

// A notification as winspool gives it: job fields by job, the printer's
// own fields and fields not asked for left out.
TEST(WinspoolStates, ANotificationsJobNotices) {
  constexpr DWORD kCount = 4;
  std::vector<std::uint8_t> buffer(sizeof(PRINTER_NOTIFY_INFO) +
                                   kCount * sizeof(PRINTER_NOTIFY_INFO_DATA));
  auto* info = reinterpret_cast<PRINTER_NOTIFY_INFO*>(buffer.data());
  info->Version = 2;
  info->Count = kCount;
  const auto set = [&](DWORD i, WORD type, WORD field, DWORD id, DWORD value) {
    info->aData[i].Type = type;
    info->aData[i].Field = field;
    info->aData[i].Id = id;
    info->aData[i].NotifyData.adwData[0] = value;
  };
  set(0, JOB_NOTIFY_TYPE, JOB_NOTIFY_FIELD_STATUS, 12, JOB_STATUS_PRINTING);
  set(1, PRINTER_NOTIFY_TYPE, PRINTER_NOTIFY_FIELD_STATUS, 0, PRINTER_STATUS_PAPER_OUT);
  set(2, JOB_NOTIFY_TYPE, JOB_NOTIFY_FIELD_PAGES_PRINTED, 12, 1);
  set(3, JOB_NOTIFY_TYPE, JOB_NOTIFY_FIELD_BYTES_PRINTED, 13, 40);
  const auto notices = job_notices(*info);
  ASSERT_EQ(notices.size(), 2u);
  ASSERT_EQ(notices.at(12).size(), 1u);
  EXPECT_EQ(notices.at(12)[0].field, JOB_NOTIFY_FIELD_STATUS);
  EXPECT_EQ(notices.at(12)[0].value, static_cast<std::uint32_t>(JOB_STATUS_PRINTING));
  EXPECT_EQ(notices.at(13)[0].value, 40u);
}

}  // namespace
}  // namespace tevara::platform
