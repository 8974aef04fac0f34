// The shell's log file on this operating system, and the folder it shares
// with the crash reports and the run record (crash_reports.h).
//
// Linux: $XDG_STATE_HOME/app.tevara.desktop (else ~/.local/state/...), the
// XDG base directory rules' place for logs; each line is also written to the
// standard error stream. Windows: %LOCALAPPDATA%\app.tevara.desktop\logs (the
// local application-data known folder, beside the web engine's data); a
// window program's standard error goes nowhere, so nothing else.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "lib/event_log.h"
#include "lib/result.h"

namespace tevara::platform {

// The file's size past which it is rotated: "tevara.log" becomes
// "tevara.log.1" (replacing the one before), so the log never holds more than
// twice this.
inline constexpr std::size_t kLogFileLimit = std::size_t{2} << 20;

inline constexpr std::string_view kLogFileName = "tevara.log";

// The folder of the log, the crash reports and the run record, not yet made.
Result<std::filesystem::path> log_folder();

// "tevara.log" in `folder`, made (with the folder) at the first line, kept
// open, and rotated before a line would take it past `limit`. A line that
// cannot be written fails with the system's reason; the next one tries again
// (the folder may have become writable, the disk may have room).
std::unique_ptr<LogFile> open_log_file(const std::filesystem::path& folder,
                                       std::size_t limit = kLogFileLimit);

// What this system's shell does with each line besides the file: Linux, one
// line on the standard error stream; Windows nothing (empty).
std::function<void(std::string_view)> log_echo();

}  // namespace tevara::platform
