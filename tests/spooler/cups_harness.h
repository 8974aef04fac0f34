// A private CUPS scheduler (tools/private-cups.sh, the fixture of every test
// and tool that prints) and a virtual receipt printer for the spooler's
// integration tests. Nothing here touches the machine's own printers: the
// scheduler has its own configuration, spool, cache and log folders in a
// temporary folder and listens only on a local socket there, and this
// process reaches it through CUPS_SERVER.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tevara::test {

// The lines of a command's output.
std::vector<std::string> lines(const std::string& text);

// Runs a program and waits for it; returns its exit status (or -1) and
// collects its standard output in `out` when given.
int run_program(const std::vector<std::string>& argv, std::string* out = nullptr);

class PrivateCups {
 public:
  PrivateCups() = default;
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;
  ~PrivateCups() { stop(); }

  // Starts the scheduler and waits until it answers. Points CUPS_SERVER of
  // this process at it.
  bool start(std::string* error);
  void stop();

  const std::string& folder() const { return folder_; }
  const std::string& socket_path() const { return socket_; }
  // The scheduler's error log, for failure messages.
  std::string log() const;

  // lpadmin, lpstat, cupsreject ... against this scheduler; the exit status.
  int admin(std::vector<std::string> argv, std::string* out = nullptr) const;
  // Cancels the jobs of every queue and removes the queues (and so the
  // default destination): a test's clean start. False if a command failed.
  bool remove_all_queues() const;

 private:
  std::string folder_;
  std::string socket_;
  pid_t pid_ = -1;
};

class VirtualPrinter {
 public:
  VirtualPrinter() = default;
  VirtualPrinter(const VirtualPrinter&) = delete;
  VirtualPrinter& operator=(const VirtualPrinter&) = delete;
  ~VirtualPrinter() { stop(); }

  // Starts the program on a free loopback port, writing its jobs to `out`,
  // with further options of the printer ("--hold", "--close-at-once").
  bool start(const std::string& program, const std::string& out, std::string* error,
             const std::vector<std::string>& options = {});
  void stop();

  int port() const { return port_; }
  const std::string& out() const { return out_; }

  // The next job's summary line ("job N: ..."), waiting for it; nothing if
  // none comes within a generous limit (the printer is then broken).
  std::optional<std::string> next_job();
  // Drops the lines of jobs that nobody waited for.
  void drain();

 private:
  std::optional<std::string> read_line(int timeout_ms);

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int port_ = 0;
  std::string out_;
  std::string pending_;
};

// The job number of a summary line "job N: ...", or 0.
unsigned long job_number(const std::string& line);

// A port on the loopback interface where nothing listens.
int closed_port();

}  // namespace tevara::test
