// Receipt jobs and queue states through the Windows print spooler: one
// RAW job per print (one OpenPrinterW, no enumeration), PRINTER_INFO_2 for
// a queue's state and JOB_INFO_1 for a job's; a job that is no longer
// listed is told by what its printer's change notifications said of it
// (winspool_jobs.h).
#include <windows.h>
#include <winspool.h>

#include <climits>
#include <cwchar>
#include <optional>
#include <string_view>

#include "platform/print_spooler.h"
#include "platform/windows/winspool_jobs.h"
#include "platform/windows/winspool_states.h"

namespace tevara::platform {
namespace {

// UTF-8 to UTF-16; nothing for bytes that are not valid UTF-8.
std::optional<std::wstring> to_wide(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  if (utf8.size() > INT_MAX) return std::nullopt;
  const int size = static_cast<int>(utf8.size());
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), length) !=
      length)
    return std::nullopt;
  return wide;
}

// UTF-16 to UTF-8; nothing for text that is not valid UTF-16.
std::optional<std::string> to_utf8(const wchar_t* wide) {
  if (wide[0] == L'\0') return std::string();
  const int length =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::nullopt;
  std::string utf8(static_cast<std::size_t>(length), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, utf8.data(), length, nullptr,
                          nullptr) != length)
    return std::nullopt;
  utf8.pop_back();  // the terminating NUL
  return utf8;
}

// The name as winspool takes it; nothing for a name that is not text, or
// that a NUL would cut short (it names no printer).
std::optional<std::wstring> printer_name(const std::string& utf8) {
  std::optional<std::wstring> wide = to_wide(utf8);
  if (!wide || wide->find(L'\0') != std::wstring::npos) return std::nullopt;
  return wide;
}

// The default printer's name; nothing when there is none.
std::optional<std::wstring> default_printer() {
  DWORD needed = 0;
  GetDefaultPrinterW(nullptr, &needed);
  if (needed == 0) return std::nullopt;
  std::wstring buffer(needed, L'\0');
  if (!GetDefaultPrinterW(buffer.data(), &needed)) return std::nullopt;
  buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
  return buffer;
}

// An open printer, closed at the end of its scope.
class PrinterHandle {
 public:
  explicit PrinterHandle(std::wstring& name) {
    if (!OpenPrinterW(name.data(), &handle_, nullptr)) handle_ = nullptr;
  }
  PrinterHandle(const PrinterHandle&) = delete;
  PrinterHandle& operator=(const PrinterHandle&) = delete;
  ~PrinterHandle() {
    if (handle_) ClosePrinter(handle_);
  }
  explicit operator bool() const { return handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

// A buffer filled by a winspool call that is first asked for its size;
// zero-filled and 8-byte aligned, as the structures need.
template <class Call>
std::optional<std::vector<std::uint64_t>> fetch(const Call& call) {
  DWORD needed = 0;
  call(nullptr, 0, &needed);
  if (needed == 0) return std::nullopt;
  std::vector<std::uint64_t> buffer((static_cast<std::size_t>(needed) + 7) / 8, 0);
  if (!call(reinterpret_cast<LPBYTE>(buffer.data()), static_cast<DWORD>(buffer.size() * 8),
            &needed))
    return std::nullopt;
  return buffer;
}

class WinspoolPrintSpooler final : public PrintSpooler {
 public:
  Submission submit_raw(const std::optional<std::string>& queue, const std::string& job_name,
                        std::span<const std::uint8_t> bytes) override {
    // 1. The given name, or the default printer.
    std::wstring name;
    if (queue) {
      // A name that is not text names no printer.
      std::optional<std::wstring> wide = printer_name(*queue);
      if (!wide) return Submission::refused(Code::no_such_printer);
      name = std::move(*wide);
    } else {
      std::optional<std::wstring> chosen = default_printer();
      if (!chosen) return Submission::refused(Code::no_printer);
      name = std::move(*chosen);
    }
    std::optional<std::string> name_utf8 = queue ? queue : to_utf8(name.c_str());
    // 2. Open it.
    PrinterHandle printer(name);
    if (!printer)
      return Submission::refused(GetLastError() == ERROR_INVALID_PRINTER_NAME
                                     ? Code::no_such_printer
                                     : Code::printer_unavailable);

    // 3. Start the RAW job, its printer's job notifications asked for first.
    (void)follower_.watch(name);
    std::wstring document_name = to_wide(job_name).value_or(L"");
    wchar_t data_type[] = L"RAW";
    DOC_INFO_1W doc{};
    doc.pDocName = document_name.data();
    doc.pOutputFile = nullptr;
    doc.pDatatype = data_type;
    const DWORD job = StartDocPrinterW(printer.get(), 1, reinterpret_cast<LPBYTE>(&doc));
    if (job == 0) return Submission::refused(Code::print_failed);
    follower_.follow(name, job);
    // From here on the spooler holds a job, whatever comes of the rest.
    const SubmittedJob started{name_utf8.value_or(std::string()), job};
    // 4. Start the page.
    if (!StartPagePrinter(printer.get())) {
      EndDocPrinter(printer.get());
      return Submission::uncertain(started);
    }
    // 5. One write with the whole stream (its count is 32 bits wide: a
    // longer stream counts as a failed write).
    const bool fits = bytes.size() <= 0xFFFFFFFFu;
    const DWORD length = static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    const bool wrote = fits && WritePrinter(printer.get(), const_cast<std::uint8_t*>(bytes.data()),
                                            length, &written);
    // 6. End the page and the job whatever the write gave.
    EndPagePrinter(printer.get());
    EndDocPrinter(printer.get());
    // 7. Success only when the spooler took every byte; a short write still
    // leaves the job it started.
    if (!wrote || written != length) return Submission::uncertain(started);
    return Submission::sent(started);
  }

  Result<std::optional<SubmittedJob>> find_job(const std::optional<std::string>& queue,
                                               const std::string& job_name) override {
    std::wstring name;
    if (queue) {
      std::optional<std::wstring> wide = printer_name(*queue);
      if (!wide) return fail(Code::printer_unavailable);
      name = std::move(*wide);
    } else {
      std::optional<std::wstring> chosen = default_printer();
      if (!chosen) return fail(Code::printer_unavailable);
      name = std::move(*chosen);
    }
    const std::optional<std::wstring> document = to_wide(job_name);
    if (!document) return std::optional<SubmittedJob>();
    PrinterHandle printer(name);
    if (!printer) return fail(Code::printer_unavailable);
    DWORD returned = 0;
    const auto buffer = fetch([&](LPBYTE data, DWORD size, DWORD* needed) {
      returned = 0;
      return EnumJobsW(printer.get(), 0, 0xFFFFFFFFu, 1, data, size, needed, &returned);
    });
    // No buffer: an empty queue (nothing to list) or one that cannot be read.
    if (!buffer) return std::optional<SubmittedJob>();
    const auto* jobs = reinterpret_cast<const JOB_INFO_1W*>(buffer->data());
    DWORD newest = 0;
    for (DWORD i = 0; i < returned; ++i) {
      if (jobs[i].pDocument != nullptr && *document == jobs[i].pDocument && jobs[i].JobId > newest)
        newest = jobs[i].JobId;
    }
    if (newest == 0) return std::optional<SubmittedJob>();
    std::optional<std::string> queue_name = queue ? queue : to_utf8(name.c_str());
    return std::optional<SubmittedJob>(SubmittedJob{queue_name.value_or(std::string()), newest});
  }

  std::vector<std::string> queue_names() override {
    std::vector<std::string> names;
    constexpr DWORD kFlags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD returned = 0;
    const auto buffer = fetch([&](LPBYTE data, DWORD size, DWORD* needed) {
      returned = 0;
      return EnumPrintersW(kFlags, nullptr, 4, data, size, needed, &returned);
    });
    if (!buffer) return names;
    const auto* entries = reinterpret_cast<const PRINTER_INFO_4W*>(buffer->data());
    for (DWORD i = 0; i < returned; ++i) {
      if (entries[i].pPrinterName == nullptr) continue;
      if (std::optional<std::string> utf8 = to_utf8(entries[i].pPrinterName))
        names.push_back(std::move(*utf8));
    }
    return names;
  }

  std::vector<QueueFacts> queues() override {
    std::vector<QueueFacts> out;
    const std::optional<std::wstring> chosen = default_printer();
    const std::optional<std::string> default_name =
        chosen ? to_utf8(chosen->c_str()) : std::nullopt;
    for (const std::string& name : queue_names()) {
      Result<QueueFacts> facts = queue(name);
      if (!facts) continue;
      facts->is_default = default_name && *default_name == name;
      out.push_back(std::move(*facts));
    }
    return out;
  }

  Result<QueueFacts> queue(const std::string& name) override {
    std::optional<std::wstring> wide = printer_name(name);
    if (!wide) return fail(Code::printer_unavailable);
    PrinterHandle printer(*wide);
    if (!printer) return fail(Code::printer_unavailable);
    const auto buffer = fetch([&](LPBYTE data, DWORD size, DWORD* needed) {
      return GetPrinterW(printer.get(), 2, data, size, needed);
    });
    if (!buffer) return fail(Code::printer_unavailable);
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer->data());
    QueueFacts facts;
    facts.name = name;
    facts.jobs = info->cJobs;
    facts.condition = winspool_printer_condition(info->Status, info->Attributes);
    return facts;
  }

  Result<std::optional<JobCondition>> job(const std::string& queue, std::uint32_t number) override {
    std::optional<std::wstring> wide = printer_name(queue);
    if (!wide) return fail(Code::printer_unavailable);
    PrinterHandle printer(*wide);
    if (!printer) return fail(Code::printer_unavailable);
    const auto buffer = fetch([&](LPBYTE data, DWORD size, DWORD* needed) {
      return GetJobW(printer.get(), number, 1, data, size, needed);
    });
    // The printer answers but not for the job: the spooler no longer lists
    // it (Windows says ERROR_INVALID_PARAMETER, Wine's spooler other codes).
    // How it ended is what was seen of it while it was listed.
    if (!buffer) return follower_.ended(*wide, number);
    const auto* info = reinterpret_cast<const JOB_INFO_1W*>(buffer->data());
    follower_.saw(*wide, number, info->Status);
    return std::optional<JobCondition>(winspool_job_condition(info->Status));
  }

  // A RAW job leaves the queue once it has printed.
  bool lists_printed_jobs() const override { return false; }

 private:
  JobFollower follower_;
};

}  // namespace

std::unique_ptr<PrintSpooler> make_print_spooler() {
  return std::make_unique<WinspoolPrintSpooler>();
}

}  // namespace tevara::platform
