#include "platform/windows/winspool_jobs.h"

#include <algorithm>
#include <iterator>

namespace tevara::platform {
namespace {

// The job fields asked for: what tells printed from deleted.
WORD kJobFields[] = {JOB_NOTIFY_FIELD_STATUS, JOB_NOTIFY_FIELD_BYTES_PRINTED,
                     JOB_NOTIFY_FIELD_TOTAL_BYTES};

PRINTER_NOTIFY_OPTIONS_TYPE job_fields() {
  PRINTER_NOTIFY_OPTIONS_TYPE type{};
  type.Type = JOB_NOTIFY_TYPE;
  type.Count = static_cast<DWORD>(std::size(kJobFields));
  type.pFields = kJobFields;
  return type;
}

}  // namespace

std::map<std::uint32_t, std::vector<JobNotice>> job_notices(const PRINTER_NOTIFY_INFO& info) {
  std::map<std::uint32_t, std::vector<JobNotice>> out;
  for (DWORD i = 0; i < info.Count; ++i) {
    const PRINTER_NOTIFY_INFO_DATA& data = info.aData[i];
    if (data.Type != JOB_NOTIFY_TYPE) continue;
    // The fields asked for are numbers (adwData); any other is left alone.
    if (std::find(std::begin(kJobFields), std::end(kJobFields), data.Field) == std::end(kJobFields))
      continue;
    out[data.Id].push_back(JobNotice{data.Id, data.Field, data.NotifyData.adwData[0]});
  }
  return out;
}

JobFollower::~JobFollower() {
  for (auto& [name, watch] : watches_) close(watch);
}

void JobFollower::close(Watch& watch) {
  if (watch.change != INVALID_HANDLE_VALUE) FindClosePrinterChangeNotification(watch.change);
  if (watch.printer) ClosePrinter(watch.printer);
  watch = Watch{};
}

bool JobFollower::watch(const std::wstring& printer) {
  const std::lock_guard lock(mutex_);
  Watch& watch = watches_[printer];
  if (watch.change != INVALID_HANDLE_VALUE) {
    read_notifications(printer);
    return watches_[printer].change != INVALID_HANDLE_VALUE;
  }
  std::wstring name = printer;
  if (!OpenPrinterW(name.data(), &watch.printer, nullptr)) {
    watch.printer = nullptr;
    return false;
  }
  PRINTER_NOTIFY_OPTIONS_TYPE type = job_fields();
  PRINTER_NOTIFY_OPTIONS options{};
  options.Version = 2;
  options.Count = 1;
  options.pTypes = &type;
  watch.change = FindFirstPrinterChangeNotification(watch.printer, PRINTER_CHANGE_JOB, 0, &options);
  if (watch.change == INVALID_HANDLE_VALUE || watch.change == nullptr) {
    watch.change = INVALID_HANDLE_VALUE;
    close(watch);
    return false;
  }
  return true;
}

JobFollower::Followed& JobFollower::job_of(const std::wstring& printer, std::uint32_t job) {
  auto [it, added] = jobs_.try_emplace({printer, job});
  if (added) {
    it->second.order = next_order_++;
    if (jobs_.size() > kMostJobs) {
      jobs_.erase(std::min_element(jobs_.begin(), jobs_.end(), [](const auto& a, const auto& b) {
        return a.second.order < b.second.order;
      }));
    }
  }
  return jobs_[{printer, job}];
}

void JobFollower::read_notifications(const std::wstring& printer) {
  const auto found = watches_.find(printer);
  if (found == watches_.end() || found->second.change == INVALID_HANDLE_VALUE) return;
  Watch& watch = found->second;
  // Everything the spooler has noted since the last read: one signal per
  // batch of changes, each read with FindNextPrinterChangeNotification.
  while (WaitForSingleObject(watch.change, 0) == WAIT_OBJECT_0) {
    DWORD what = 0;
    PPRINTER_NOTIFY_INFO info = nullptr;
    if (!FindNextPrinterChangeNotification(watch.change, &what, nullptr,
                                           reinterpret_cast<LPVOID*>(&info))) {
      close(watch);
      return;
    }
    bool discarded = false;
    if (info) {
      discarded = (info->Flags & PRINTER_NOTIFY_INFO_DISCARDED) != 0;
      for (const auto& [job, notices] : job_notices(*info))
        note_job_notices(job_of(printer, job).trail, notices);
      FreePrinterNotifyInfo(info);
    }
    if (!discarded) continue;
    // The spooler dropped notices it could not hold: what is listed now is
    // asked for whole (a job removed meanwhile is then told by nothing).
    PRINTER_NOTIFY_OPTIONS refresh{};
    refresh.Version = 2;
    refresh.Flags = PRINTER_NOTIFY_OPTIONS_REFRESH;
    info = nullptr;
    if (FindNextPrinterChangeNotification(watch.change, &what, &refresh,
                                          reinterpret_cast<LPVOID*>(&info)) &&
        info) {
      for (const auto& [job, notices] : job_notices(*info))
        note_job_notices(job_of(printer, job).trail, notices);
      FreePrinterNotifyInfo(info);
    }
  }
}

void JobFollower::follow(const std::wstring& printer, std::uint32_t job) {
  const std::lock_guard lock(mutex_);
  job_of(printer, job).ours = true;
}

void JobFollower::saw(const std::wstring& printer, std::uint32_t job, std::uint32_t status) {
  const std::lock_guard lock(mutex_);
  read_notifications(printer);
  const auto found = jobs_.find({printer, job});
  if (found != jobs_.end() && found->second.ours) note_job_status(found->second.trail, status);
}

std::optional<JobCondition> JobFollower::ended(const std::wstring& printer, std::uint32_t job) {
  const std::lock_guard lock(mutex_);
  read_notifications(printer);
  const auto found = jobs_.find({printer, job});
  if (found == jobs_.end() || !found->second.ours) return std::nullopt;
  return vanished_job(found->second.trail);
}

}  // namespace tevara::platform
