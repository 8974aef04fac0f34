/*
 * Runs child programs for the spooler tests and learns from their standard output when they are
 * ready. The scheduler and the virtual printer are both started through a pipe and count as
 * started only once their first line has the expected prefix; that line also gives the socket path
 * or the port. The scheduler's pipe is then closed, while the printer's stays open and delivers
 * one line per job. Admin commands run to their end against the socket learned at start, so start
 * must succeed before they are used.
 */
#include "cups_harness.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tevara::test {
namespace {

namespace fs = std::filesystem;

// Limits for things that take milliseconds: they only keep a broken
// machine from hanging the tests.
constexpr auto kStartLimit = std::chrono::seconds(30);
// An int in milliseconds, as poll takes it; it bounds the printer's first line as well as each
// wait for a job.
constexpr int kJobLimitMs = 60'000;

// The pointers refer into the caller's strings, so argv must stay alive and unchanged while the
// result is used. execv needs the closing null pointer.
std::vector<char*> c_args(std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (std::string& a : argv) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

// Starts argv with standard output (and error, when `both`) on `fd`. The
// child is ended when this process ends, even by a crash, so that no
// scheduler outlives its tests.
pid_t spawn(std::vector<std::string> argv, int fd, bool both) {
  // Built before the fork, because allocating memory in the child is not async-signal-safe.
  std::vector<char*> args = c_args(argv);
  // Read before the fork so that the child can compare it with getppid(). If the parent ended
  // before prctl took effect, no death signal would come; the changed parent id reveals this and
  // the child leaves.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  // The parent returns here, and so does a failed fork, whose -1 the callers check.
  if (pid != 0) return pid;
  // In the child: only async-signal-safe calls until exec.
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
  if (fd >= 0) {
    // The pipe ends are close-on-exec, but dup2 makes a copy without that flag, so the program
    // keeps only its standard streams.
    dup2(fd, STDOUT_FILENO);
    if (both) dup2(fd, STDERR_FILENO);
  }
  // execv returns only when it fails. _exit then skips the exit handlers and stdio buffers copied
  // from the parent.
  execv(args[0], args.data());
  _exit(127);
}

// Waits again after an interrupting signal. A child ended by a signal gives -1, the same as a
// failed wait.
int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The guard matters because kill with 0 or -1 would signal a whole group or every process it may
// reach. Setting pid to -1 makes a second call do nothing.
void end_process(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  wait_for(pid);
  pid = -1;
}

}  // namespace

int run_program(const std::vector<std::string>& argv, std::string* out) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t pid = spawn(argv, fds[1], false);
  // While this process held a write end, read would never report the end of the output.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  std::string text;
  char buffer[4096];
  // The output is read to its end before the wait: a child that fills the pipe would otherwise
  // block while this process waits for it.
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  if (out) *out = text;
  return wait_for(pid);
}

bool PrivateCups::start(std::string* error) {
  // The one private-scheduler fixture of the tests and tools; its first line
  // names its socket.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = "pipe";
    return false;
  }
  pid_ = spawn({"/bin/bash", TEVARA_PRIVATE_CUPS}, fds[1], false);
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    *error = "cannot start " TEVARA_PRIVATE_CUPS;
    return false;
  }
  std::string line;
  const auto limit = std::chrono::steady_clock::now() + kStartLimit;
  // poll wakes at least once a second so that the deadline is checked again. A read of 0 bytes
  // means the output was closed, which ends the wait early.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < limit) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    char buffer[512];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  const std::string prefix = "cups-server ";
  // rfind with position 0 is a starts-with test. The newline is required too, since a path cut off
  // by the deadline must not be used.
  if (line.rfind(prefix, 0) != 0 || line.find('\n') == std::string::npos) {
    *error = "the private scheduler did not start: " + line;
    end_process(pid_);
    return false;
  }
  // From "cups-server /tmp/x/cups.sock" this takes "/tmp/x/cups.sock", and the folder becomes
  // "/tmp/x".
  socket_ = line.substr(prefix.size(), line.find('\n') - prefix.size());
  folder_ = fs::path(socket_).parent_path().string();

  // This process and the admin programs talk only to this scheduler, and
  // see no default destination from the environment or option files.
  setenv("CUPS_SERVER", socket_.c_str(), 1);
  setenv("CUPS_SERVERROOT", (fs::path(folder_) / "client").c_str(), 1);
  setenv("HOME", (fs::path(folder_) / "home").c_str(), 1);
  unsetenv("LPDEST");
  unsetenv("PRINTER");
  return true;
}

void PrivateCups::stop() {
  // The fixture stops the scheduler and removes its folder.
  end_process(pid_);
  folder_.clear();
}

std::string PrivateCups::log() const {
  std::string text;
  for (const char* name : {"log/cupsd.out", "log/error_log"}) {
    std::ifstream f(fs::path(folder_) / name);
    std::stringstream s;
    s << f.rdbuf();
    text += s.str();
  }
  return text;
}

// A final newline adds no empty entry, and empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool PrivateCups::remove_all_queues() const {
  std::string names;
  if (admin({"lpstat", "-e"}, &names) != 0) return false;
  for (const std::string& name : lines(names)) {
    if (admin({"cancel", "-a", name}) != 0 || admin({"lpadmin", "-x", name}) != 0) return false;
  }
  return true;
}

// argv[0] is a bare program name, looked for in /usr/sbin and then in /usr/bin. The server option
// goes directly behind it: "lpadmin -x Receipt" becomes "/usr/sbin/lpadmin -h SOCKET -x Receipt".
int PrivateCups::admin(std::vector<std::string> argv, std::string* out) const {
  argv[0] = "/usr/sbin/" + argv[0];
  if (!fs::exists(argv[0])) argv[0] = "/usr/bin/" + fs::path(argv[0]).filename().string();
  argv.insert(argv.begin() + 1, {"-h", socket_});
  return run_program(argv, out);
}

bool VirtualPrinter::start(const std::string& program, const std::string& out, std::string* error,
                           const std::vector<std::string>& options) {
  out_ = out;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *error = "pipe";
    return false;
  }
  std::vector<std::string> argv = {program, "--port", "0", "--out", out};
  argv.insert(argv.end(), options.begin(), options.end());
  pid_ = spawn(argv, fds[1], false);
  close(fds[1]);
  // Stored before the checks, so that stop() closes it even when the start fails.
  stdout_fd_ = fds[0];
  if (pid_ < 0) {
    *error = "cannot start " + program;
    return false;
  }
  const std::optional<std::string> line = read_line(kJobLimitMs);
  const std::string prefix = "listening on 127.0.0.1:";
  if (!line || line->rfind(prefix, 0) != 0) {
    *error = "the virtual printer did not start: " + line.value_or("(no output)");
    return false;
  }
  port_ = std::atoi(line->c_str() + prefix.size());
  return port_ > 0;
}

void VirtualPrinter::stop() {
  end_process(pid_);
  if (stdout_fd_ >= 0) close(stdout_fd_);
  stdout_fd_ = -1;
}

// Hands out a buffered line first and reads only when none is complete. A positive timeout is one
// deadline for the whole call, however many reads it takes; 0 takes what is already there without
// waiting. A timeout, an error and the end of the output all give nothing.
std::optional<std::string> VirtualPrinter::read_line(int timeout_ms) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        limit - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait forever, so an expired deadline must leave before
    // it.
    if (left.count() < 0 && timeout_ms > 0) return std::nullopt;
    pollfd p{stdout_fd_, POLLIN, 0};
    const int ready = poll(&p, 1, timeout_ms > 0 ? static_cast<int>(left.count()) : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t n = read(stdout_fd_, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    // One read may bring part of a line or several lines; what follows the first newline stays in
    // pending_ for the next call.
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> VirtualPrinter::next_job() {
  return read_line(kJobLimitMs);
}

void VirtualPrinter::drain() {
  while (read_line(0)) {
  }
}

// "job 12: ..." gives 12, because strtoul stops at the colon.
unsigned long job_number(const std::string& line) {
  if (line.rfind("job ", 0) != 0) return 0;
  return std::strtoul(line.c_str() + 4, nullptr, 10);
}

// Binding to port 0 lets the system choose a free port, getsockname reads it back, and close
// leaves it without a listener.
int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace tevara::test
