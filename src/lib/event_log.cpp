#include "lib/event_log.h"

#include <algorithm>
#include <cstdio>

#include "lib/utf16.h"

namespace tevara {
namespace {

constexpr std::string_view kHidden = "[hidden]";
constexpr std::string_view kCut = "\xE2\x80\xA6";  // …

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Characters that would end or rewrite a line where it is read: C0 and C1
// controls, DEL, and the Unicode line and paragraph separators.
bool breaks_line(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// `text` as valid UTF-8 (each invalid sequence U+FFFD, through UTF-16 and
// back) without the characters that break a line (spaces instead).
std::string one_line(std::string_view text) {
  std::u16string wide = utf8_to_utf16(text);
  for (char16_t& c : wide) {
    if (breaks_line(c)) c = u' ';
  }
  return utf16_to_utf8(wide);
}

// The start of the UTF-8 character that holds byte `at`.
std::size_t character_start(std::string_view text, std::size_t at) {
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

std::mutex& installed_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<EventLog>& installed() {
  static std::shared_ptr<EventLog> log;
  return log;
}

}  // namespace

std::string log_time(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(time);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss clock{ms - day};
  char text[40];
  std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
      static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return text;
}

std::string log_text(std::string_view text, std::span<const std::string> hidden) {
  std::string raw(text);
  for (const std::string& secret : hidden) replace_all(raw, secret, kHidden);
  std::string out = one_line(raw);
  // Hidden again as they read once cleaned: a space or U+FFFD put in above
  // may complete one (the cleaned form is whole characters, so it is found
  // only on their boundaries).
  for (const std::string& secret : hidden) replace_all(out, one_line(secret), kHidden);
  if (out.size() > kMaxLogText) {
    out.resize(character_start(out, kMaxLogText - kCut.size()));
    out += kCut;
  }
  return out;
}

std::string error_text(const Error& error) {
  if (error.code == Code::system || error.detail.empty()) return error.text();
  return std::string(error.word()) + ": " + error.detail;
}

std::string log_tail(std::string_view older, std::string_view current, std::size_t max_bytes) {
  std::string all(older);
  if (!all.empty() && all.back() != '\n') all += '\n';
  all += current;
  if (all.size() <= max_bytes) return all;
  std::size_t from = all.size() - max_bytes;
  // A line that the limit cuts is left out whole.
  if (all[from - 1] != '\n') {
    const std::size_t nl = all.find('\n', from);
    from = nl == std::string::npos ? all.size() : nl + 1;
  }
  return all.substr(from);
}

std::string address_for_log(std::string_view address) {
  if (address.empty()) return "(none)";
  const std::size_t end = address.find_first_of("?#");
  return std::string(address.substr(0, end));
}

EventLog::EventLog(std::unique_ptr<LogFile> file, std::function<void(std::string_view)> echo)
    : EventLog(std::move(file), std::move(echo), Options{}) {}

EventLog::EventLog(std::unique_ptr<LogFile> file, std::function<void(std::string_view)> echo,
                   Options options)
    : file_(std::move(file)), echo_(std::move(echo)), options_(std::move(options)) {}

void EventLog::hide(std::string text) {
  if (text.empty()) return;
  std::lock_guard lock(mutex_);
  hidden_.push_back(std::move(text));
}

void EventLog::write(std::string_view area, std::string_view text, std::string_view kind) {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = options_.now();
  end_bursts(now, kind);
  if (!kind.empty()) {
    auto it = bursts_.find(kind);
    if (it == bursts_.end()) {
      it = bursts_.emplace(std::string(kind), Burst{.since = now, .area = std::string(area)}).first;
    }
    Burst& burst = it->second;
    if (now - burst.since >= options_.burst_window) {
      say_left_out(burst, now);
      burst = Burst{.since = now, .area = std::string(area)};
    }
    if (burst.written >= options_.burst) {
      ++burst.left_out;
      return;
    }
    ++burst.written;
  }
  put(area, text, now);
}

// Bursts of other kinds whose window has passed say what they left out now,
// before the next line, so that a flood that stopped is still counted.
void EventLog::end_bursts(Clock::time_point now, std::string_view except) {
  for (auto it = bursts_.begin(); it != bursts_.end();) {
    Burst& burst = it->second;
    if (it->first == except || now - burst.since < options_.burst_window) {
      ++it;
      continue;
    }
    say_left_out(burst, now);
    it = bursts_.erase(it);
  }
}

void EventLog::say_left_out(const Burst& burst, Clock::time_point now) {
  if (burst.left_out == 0) return;
  put(burst.area,
      std::to_string(burst.left_out) + " more like the last were left out in " +
          std::to_string(options_.burst_window.count()) + " s",
      now);
}

void EventLog::put(std::string_view area, std::string_view text, Clock::time_point now) {
  std::string line = log_time(now) + " " + log_text(area, hidden_) + ": " + log_text(text, hidden_);
  if (file_) {
    if (problem_) {
      // The file takes lines again: the first one says what was lost.
      const std::string back = log_time(now) + " log: " + std::to_string(lost_in_problem_) +
                               " lines could not be written (" + *problem_ + ")";
      if (file_->append(back).ok()) {
        if (echo_) echo_(back);
        problem_.reset();
        lost_in_problem_ = 0;
      }
    }
    if (!problem_) {
      Status written = file_->append(line);
      if (!written.ok()) {
        problem_ = log_text(written.error().text());
        if (echo_) {
          echo_(log_time(now) + " log: the log file " + file_->location() + " cannot be written (" +
                *problem_ + "); lines are dropped until it can");
        }
      }
    }
    if (problem_) {
      ++lost_;
      ++lost_in_problem_;
    }
  }
  if (echo_) echo_(line);
  recent_.push_back(std::move(line));
  while (recent_.size() > options_.recent_lines) recent_.pop_front();
}

std::string EventLog::tail(std::size_t max_bytes) {
  std::lock_guard lock(mutex_);
  if (file_) {
    std::string text = file_->tail(max_bytes);
    if (!text.empty()) return text;
  }
  std::string text;
  for (auto it = recent_.rbegin(); it != recent_.rend(); ++it) {
    if (text.size() + it->size() + 1 > max_bytes) break;
    text.insert(0, *it + "\n");
  }
  return text;
}

std::vector<std::string> EventLog::recent() const {
  std::lock_guard lock(mutex_);
  return {recent_.begin(), recent_.end()};
}

std::optional<std::string> EventLog::problem() const {
  std::lock_guard lock(mutex_);
  return problem_;
}

std::uint64_t EventLog::lost() const {
  std::lock_guard lock(mutex_);
  return lost_;
}

std::string EventLog::location() const {
  return file_ ? file_->location() : "(no log folder)";
}

void install_event_log(std::shared_ptr<EventLog> log) {
  std::lock_guard lock(installed_mutex());
  installed() = std::move(log);
}

std::shared_ptr<EventLog> event_log() {
  std::lock_guard lock(installed_mutex());
  return installed();
}

void log_event(std::string_view area, std::string_view text, std::string_view kind) {
  if (std::shared_ptr<EventLog> log = event_log()) log->write(area, text, kind);
}

}  // namespace tevara
