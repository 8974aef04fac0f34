// The shell's log: one line per event that a support person needs (the start
// and its checks, the server chosen, a refused navigation, a bridge answer
// that is not a success, printer state changes, update steps, web view
// failures). Any layer writes an event with `log_event`; the composition root
// installs the process's log, whose file, bound and rotation live behind
// `LogFile` (src/platform/log_file.h). Before one is installed, and in tests
// that install none, events go nowhere.
//
// A line is "<UTC time> <area>: <text>", one line of valid UTF-8: control
// characters become spaces, invalid bytes U+FFFD, and a text longer than
// kMaxLogText is cut. A hidden text (the run's bridge token) never reaches
// the file or the echo: it is written as "[hidden]". Callers write no
// request bodies, receipt pixels or idempotency keys, only what a support
// person reads.
//
// A full disk or an unwritable folder never stops the shell: the lines that
// cannot be written are counted and dropped, the first failure is said once
// (on the echo, and as `problem()` for the support view), and once the file
// takes lines again the first one says how many were lost.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace tevara {

// The longest text of one line, in bytes; a longer one is cut and ends in "…".
inline constexpr std::size_t kMaxLogText = 2000;

// Where the log's lines are kept.
class LogFile {
 public:
  virtual ~LogFile() = default;
  // Appends one line (its line break is the file's business).
  virtual Status append(std::string_view line) = 0;
  // The newest whole lines of the log, oldest first, at most `max_bytes`
  // (an older, rotated file's lines before the current one's). Empty when
  // nothing can be read.
  virtual std::string tail(std::size_t max_bytes) = 0;
  // Where the log is, for a person: the file's path.
  virtual std::string location() const = 0;
};

// The time as the log writes it: "2026-01-15T10:30:00.123Z" (UTC).
std::string log_time(std::chrono::system_clock::time_point time);

// `text` as one line's text: each of `hidden` replaced by "[hidden]", control
// characters by spaces, invalid UTF-8 by U+FFFD, cut at kMaxLogText bytes.
std::string log_text(std::string_view text, std::span<const std::string> hidden = {});

// An error as a log line says it: its code's word and its detail
// ("release_not_found: HTTP 404"), or a system failure's message.
std::string error_text(const Error& error);

// The newest whole lines of a log kept in two files, the older rotated one
// and the current one (either may be empty), oldest first, at most
// `max_bytes`: a line cut by the limit is left out whole.
std::string log_tail(std::string_view older, std::string_view current, std::size_t max_bytes);

// An address as a log line shows it: without its query and fragment, which
// may carry what is not the log's business; "(none)" for no address.
std::string address_for_log(std::string_view address);

class EventLog {
 public:
  using Clock = std::chrono::system_clock;
  struct Options {
    // Lines of this run kept in memory, for a log file that cannot be read.
    std::size_t recent_lines = 300;
    // Of one kind of event (see `write`), at most this many lines in each
    // window; the rest are counted and said in one line.
    std::size_t burst = 10;
    std::chrono::seconds burst_window{60};
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
  };

  // `file` may be null (no log folder): lines then reach only the echo and
  // memory. `echo`, when set, is given every line as it is written (Linux:
  // the standard error stream).
  EventLog(std::unique_ptr<LogFile> file, std::function<void(std::string_view)> echo);
  EventLog(std::unique_ptr<LogFile> file, std::function<void(std::string_view)> echo,
           Options options);

  // A text that no line shows from now on.
  void hide(std::string text);

  // One event. `kind`, when not empty, names events that may come in floods
  // (a refused bridge request from a program that keeps trying): past
  // `burst` lines of one kind in a window the rest are counted, and the
  // first event after the window says how many were left out.
  void write(std::string_view area, std::string_view text, std::string_view kind = {});

  // The end of the log for the support view and file: the file's newest
  // lines, or this run's lines kept in memory when the file cannot be read.
  std::string tail(std::size_t max_bytes);
  // This run's lines, oldest first (at most `recent_lines`).
  std::vector<std::string> recent() const;
  // Why lines are being lost now; none while the file takes them.
  std::optional<std::string> problem() const;
  // The lines lost so far in this run.
  std::uint64_t lost() const;
  // The file's path, or a sentence saying there is none.
  std::string location() const;

 private:
  struct Burst {
    Clock::time_point since;
    std::size_t written = 0;
    std::uint64_t left_out = 0;
    std::string area;
  };
  // Under the lock: a finished line to the file, the echo and memory.
  void put(std::string_view area, std::string_view text, Clock::time_point now);
  void end_bursts(Clock::time_point now, std::string_view except);
  void say_left_out(const Burst& burst, Clock::time_point now);

  std::unique_ptr<LogFile> file_;
  std::function<void(std::string_view)> echo_;
  Options options_;
  mutable std::mutex mutex_;
  std::vector<std::string> hidden_;
  std::deque<std::string> recent_;
  std::map<std::string, Burst, std::less<>> bursts_;
  std::optional<std::string> problem_;
  std::uint64_t lost_ = 0;
  std::uint64_t lost_in_problem_ = 0;
};

// The process's log, installed once by the composition root (nothing before).
void install_event_log(std::shared_ptr<EventLog> log);
std::shared_ptr<EventLog> event_log();

// One event in the process's log; nothing without one.
void log_event(std::string_view area, std::string_view text, std::string_view kind = {});

}  // namespace tevara
