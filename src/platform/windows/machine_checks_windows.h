// The Windows machine checks, in parts that tests can drive one by one.
// run_machine_checks (platform/machine_checks.h) runs them in order.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "lib/startup_checks.h"
#include "lib/support.h"

namespace tevara::platform::windows {

// Shows a dialog and returns the button pressed (IDOK, IDYES, IDNO ...).
using ShowDialog = std::function<int(const startup::Dialog&)>;

// <exe folder>\webview2-fixed when it exists as a folder (links followed).
std::optional<std::filesystem::path> fixed_runtime_folder(
    const std::optional<std::filesystem::path>& exe_folder);

// What WebView2Loader.dll (loaded from the executable's folder) says of the
// runtime in `folder`: the code it returned and whether a version text came
// with it. A missing loader or function is HRESULT_FROM_WIN32 of the error.
struct RuntimeAnswer {
  std::uint32_t code = 0;
  bool has_version = false;
  std::string version;
  // Usable: a code that is not negative, with a version text.
  bool usable() const { return !(code & 0x80000000u) && has_version; }
};
RuntimeAnswer query_fixed_runtime(const std::filesystem::path& exe_folder,
                                  const std::filesystem::path& folder);

// The web engine probe. False when it failed and its dialog was shown.
// `result`, when given, gets what was found: the fixed runtime's version,
// its failure, or the installed runtime, looked up when the window opens.
bool probe_web_engine(const std::optional<std::filesystem::path>& exe_folder,
                      const ShowDialog& show, CheckResult* result = nullptr);

// RtlGetVersion from ntdll; nullopt when it cannot be read.
std::optional<startup::OsVersion> read_os_version();

// The current UTC time as a FILETIME: GetSystemTimePreciseAsFileTime where the
// system has it (Windows 8 and later), else GetSystemTimeAsFileTime.
std::uint64_t system_time_filetime();

CheckResult check_clock(std::uint64_t now_filetime, std::int64_t threshold_filetime,
                        const ShowDialog& show);

// Whether the current user's view of the trusted root store holds the
// certificate; nullopt when the store cannot be opened.
std::optional<bool> store_has_root(const startup::RootCertificate& root);

// The root certificate check over `roots` (the embedded ISRG roots in the
// shell). `wait_ms` bounds the wait for the elevated command. The result
// says whether they were there, were added, or are missing still.
CheckResult check_roots(std::span<const startup::RootCertificate> roots, const ShowDialog& show,
                        DWORD wait_ms = startup::kCertutilWaitMs);

}  // namespace tevara::platform::windows
