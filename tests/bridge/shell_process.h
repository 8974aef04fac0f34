// The bridge test server with the shell's own services (--system-spooler:
// the system's spooler, the keys journalled in the user's data folder and
// the shop's devices file read from it) as a process of its own, which a
// test kills as a crash would end the shell. Its data folder is `data` (its
// XDG_CONFIG_HOME).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "raw_http.h"

namespace tevara::bridge::testing {

class ShellProcess {
 public:
  struct Options {
    std::string origin{};
    std::uint16_t first_port = 0;
    std::uint16_t last_port = 0;
    // A program and its arguments that the server runs under (the server and
    // its arguments follow them).
    std::vector<std::string> prefix{};
    // Where its standard error goes; empty: the test's own.
    std::string errors{};
    // The longest it may take to answer that it listens.
    std::chrono::seconds start_limit{30};
  };

  ShellProcess(const std::string& data, Options options) : origin_(options.origin) {
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = options.prefix;
    for (std::string arg : {std::string(TEVARA_BRIDGE_TEST_SERVER), options.origin,
                            std::to_string(options.first_port), std::to_string(options.last_port),
                            std::string("--system-spooler")})
      argv.push_back(std::move(arg));
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      if (!options.errors.empty()) {
        const int fd = open(options.errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) dup2(fd, 2);
      }
      setenv("XDG_CONFIG_HOME", data.c_str(), 1);
      std::vector<char*> args;
      for (std::string& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    close(in[0]);
    stdout_ = out[0];
    stdin_ = in[1];
    // "<port> <token> <encoding median>", within the limit.
    std::string line;
    const auto until = std::chrono::steady_clock::now() + options.start_limit;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{stdout_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c = 0;
      if (read(stdout_, &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    std::istringstream words(line);
    words >> port_ >> token_;
  }
  ~ShellProcess() { kill(); }
  ShellProcess(const ShellProcess&) = delete;
  ShellProcess& operator=(const ShellProcess&) = delete;

  bool started() const { return port_ != 0 && token_.size() == 32; }
  pid_t pid() const { return pid_; }
  RawResponse send(std::string_view method, std::string_view target, std::string_view body = {}) {
    auto r =
        roundtrip(port_, http_request(port_, method, target,
                                      {{"Origin", origin_}, {"x-tevara-token", token_}}, body));
    return r.value_or(RawResponse{});
  }
  // SIGKILL: nothing of the process's own ending runs.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    close(stdout_);
    close(stdin_);
  }

 private:
  std::string origin_;
  pid_t pid_ = -1;
  int stdout_ = -1;
  int stdin_ = -1;
  std::uint16_t port_ = 0;
  std::string token_;
};

}  // namespace tevara::bridge::testing
