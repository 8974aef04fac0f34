// Linux: a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) appends
// one line to the log file and the standard error stream, then takes its
// course as before the shell was started: the handler that was installed
// before (the default one: a core dump where the system keeps them) runs.
// Only async-signal-safe calls are made in the handler.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "platform/crash_reports.h"
#include "platform/log_file.h"

namespace tevara::platform {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr const char* kNames[] = {"SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL", "SIGABRT"};
constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

char g_log_path[4096];
struct sigaction g_before[kSignalCount];
char g_alternate_stack[64 * 1024];

// Appends `text` to `out` at `at`, within `size`.
void put(char* out, std::size_t size, std::size_t& at, const char* text) {
  while (*text && at + 1 < size) out[at++] = *text++;
}

void put_number(char* out, std::size_t size, std::size_t& at, long value, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 20);
  while (n < width && n < 20) digits[n++] = '0';
  while (n > 0 && at + 1 < size) out[at++] = digits[--n];
}

// The log's time form from clock_gettime, by hand (gmtime is not
// async-signal-safe): days to the civil date after H. Hinnant's algorithm.
void put_time(char* out, std::size_t size, std::size_t& at) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long seconds = static_cast<long>(now.tv_sec);
  long days = seconds / 86400;
  long rest = seconds % 86400;
  days += 719468;
  const long era = days / 146097;
  const long doe = days - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long year = yoe + era * 400;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const long day = doy - (153 * mp + 2) / 5 + 1;
  const long month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;
  put_number(out, size, at, year, 4);
  put(out, size, at, "-");
  put_number(out, size, at, month, 2);
  put(out, size, at, "-");
  put_number(out, size, at, day, 2);
  put(out, size, at, "T");
  put_number(out, size, at, rest / 3600, 2);
  put(out, size, at, ":");
  put_number(out, size, at, rest / 60 % 60, 2);
  put(out, size, at, ":");
  put_number(out, size, at, rest % 60, 2);
  put(out, size, at, ".");
  put_number(out, size, at, now.tv_nsec / 1000000, 3);
  put(out, size, at, "Z");
}

void write_all(int fd, const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

void on_fatal_signal(int signal) {
  const int saved = errno;
  std::size_t index = 0;
  while (index < kSignalCount && kSignals[index] != signal) ++index;
  char line[256];
  std::size_t at = 0;
  put_time(line, sizeof line, at);
  put(line, sizeof line, at, " crash: the shell ended on signal ");
  put_number(line, sizeof line, at, signal, 1);
  if (index < kSignalCount) {
    put(line, sizeof line, at, " (");
    put(line, sizeof line, at, kNames[index]);
    put(line, sizeof line, at, ")");
  }
  put(line, sizeof line, at, "\n");
  const int fd = ::open(g_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    write_all(fd, line, at);
    ::close(fd);
  }
  write_all(STDERR_FILENO, line, at);
  // The handler from before takes over: the signal, pending again, is
  // delivered to it when this one returns (a fault would also recur).
  if (index < kSignalCount) sigaction(signal, &g_before[index], nullptr);
  ::raise(signal);
  errno = saved;
}

}  // namespace

void install_crash_handler(const std::filesystem::path& folder) {
  // The handler only appends: the folder is made now.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string path = (folder / std::string(kLogFileName)).string();
  if (path.size() >= sizeof g_log_path) return;
  std::memcpy(g_log_path, path.c_str(), path.size() + 1);
  // A stack overflow still gets its line.
  stack_t stack{};
  stack.ss_sp = g_alternate_stack;
  stack.ss_size = sizeof g_alternate_stack;
  sigaltstack(&stack, nullptr);
  for (std::size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction action {};
    action.sa_handler = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    sigaction(kSignals[i], &action, &g_before[i]);
  }
}

std::uint64_t process_id() {
  return static_cast<std::uint64_t>(::getpid());
}

std::string_view crash_handling() {
  return "A crash writes one line in the log and then a core dump as the system keeps them: "
         "'coredumpctl list tevara-desktop' where systemd-coredump is installed, none where "
         "core dumps are off (the default of Debian without it).";
}

}  // namespace tevara::platform
