// The jobs sent from here, followed through winspool's change notifications
// (FindFirstPrinterChangeNotification with PRINTER_CHANGE_JOB and the job
// fields status, bytes printed and total bytes), so that a job that is no
// longer listed can be told printed from deleted: winspool removes a RAW job
// once it has printed, as it removes one a person deleted. Each printer a job
// went to is watched from before the job is started until the shell ends.
// Thread-safe.
#pragma once

#include <windows.h>
#include <winspool.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/windows/winspool_states.h"

namespace tevara::platform {

class JobFollower {
 public:
  JobFollower() = default;
  ~JobFollower();
  JobFollower(const JobFollower&) = delete;
  JobFollower& operator=(const JobFollower&) = delete;

  // Asks for the printer's job notifications from now on, before a job is
  // started there (a notification of the job is then never missed). False
  // when the spooler gives none (Wine's winspool does not).
  bool watch(const std::wstring& printer);
  // The job the printer started: followed from now on.
  void follow(const std::wstring& printer, std::uint32_t job);
  // A look at a followed job that the spooler lists: its status bits.
  void saw(const std::wstring& printer, std::uint32_t job, std::uint32_t status);
  // How a followed job that the spooler no longer lists ended, once the
  // printer's pending notifications are read: "completed", "deleted" or
  // "aborted" (winspool_states.h, vanished_job). Nothing for a job not
  // followed from here, or when what was seen does not tell.
  std::optional<JobCondition> ended(const std::wstring& printer, std::uint32_t job);

  // The most jobs kept track of; the oldest are forgotten first.
  static constexpr std::size_t kMostJobs = 4096;

 private:
  struct Watch {
    HANDLE printer = nullptr;
    HANDLE change = INVALID_HANDLE_VALUE;
  };
  struct Followed {
    JobTrail trail;
    bool ours = false;
    std::uint64_t order = 0;
  };
  Followed& job_of(const std::wstring& printer, std::uint32_t job);
  void read_notifications(const std::wstring& printer);
  void close(Watch& watch);

  std::mutex mutex_;
  std::map<std::wstring, Watch> watches_;
  std::map<std::pair<std::wstring, std::uint32_t>, Followed> jobs_;
  std::uint64_t next_order_ = 0;
};

// The notices of one notification (PRINTER_NOTIFY_INFO) about jobs, each job
// with its own, in the order they came.
std::map<std::uint32_t, std::vector<JobNotice>> job_notices(const PRINTER_NOTIFY_INFO& info);

}  // namespace tevara::platform
