// tevara-virtual-printer: a network thermal receipt printer on the loopback
// interface, for trying and testing receipt output without paper.
//
// It listens on 127.0.0.1 (port 9100 unless --port says otherwise; 0 picks a
// free one), takes each connection as one job, reads it to the end, decodes
// its ESC/POS commands and writes, in the --out folder, job-NNNN.bin (the
// bytes as received) and job-NNNN.png (the printed image), then one summary
// line on standard output and in jobs.log. The first line it prints is
// "listening on 127.0.0.1:PORT". With --jobs N it exits after N jobs.
//
// Printers that fail, for trying what a page shows then: --hold takes each
// connection and never reads from it (a stuck printer: the sender's job
// never ends), --close-at-once resets each connection as soon as the job's
// first bytes arrive (the sender's job fails while it writes). Both print one
// line per connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "escpos_decoder.h"
#include "png_image.h"

namespace {

using tevara::virtual_printer::Job;

constexpr std::size_t kMaxJobBytes = 64u << 20;        // more is read and dropped
constexpr std::uint64_t kMaxImageDots = 256ull << 20;  // larger images get no PNG

struct Options {
  unsigned port = 9100;
  std::filesystem::path out = ".";
  unsigned long jobs = 0;  // 0: run until stopped
  bool hold = false;
  bool close_at_once = false;
};

bool parse_number(std::string_view text, unsigned long max, unsigned long* value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size() && *value <= max;
}

bool parse_options(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return false;
    if (arg == "--hold" || arg == "--close-at-once") {
      (arg == "--hold" ? options->hold : options->close_at_once) = true;
      if (options->hold && options->close_at_once) return false;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string_view value = argv[++i];
    unsigned long number = 0;
    if (arg == "--port" && parse_number(value, 65535, &number)) {
      options->port = static_cast<unsigned>(number);
    } else if (arg == "--jobs" && parse_number(value, 1ul << 30, &number)) {
      options->jobs = number;
    } else if (arg == "--out" && !value.empty()) {
      options->out = value;
    } else {
      return false;
    }
  }
  return true;
}

// Reads the connection to its end; bytes past the limit are dropped.
std::vector<std::uint8_t> read_job(int fd, bool* complete, bool* too_long) {
  std::vector<std::uint8_t> data;
  std::uint8_t buffer[65536];
  *complete = true;
  *too_long = false;
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      *complete = false;  // reset or timed out
      break;
    }
    const std::size_t room = kMaxJobBytes - data.size();
    const std::size_t take = std::min<std::size_t>(room, static_cast<std::size_t>(n));
    if (take < static_cast<std::size_t>(n)) *too_long = true;
    data.insert(data.end(), buffer, buffer + take);
  }
  return data;
}

std::string job_file(const Options& options, unsigned long number, const char* extension) {
  char name[64];
  std::snprintf(name, sizeof name, "job-%04lu.%s", number, extension);
  return (options.out / name).string();
}

void record(const Options& options, unsigned long number, const std::vector<std::uint8_t>& data,
            bool complete, bool too_long) {
  std::string line = "job " + std::to_string(number) + ": ";
  {
    std::ofstream raw(job_file(options, number, "bin"), std::ios::binary);
    raw.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    if (!raw) line += "[cannot write the raw bytes] ";
  }
  Job job = tevara::virtual_printer::decode(data);
  if (!complete) job.problems.push_back("connection ended with an error");
  if (too_long) job.problems.push_back("job longer than the printer's buffer, rest dropped");
  if (job.images() > 0) {
    std::string error;
    if (!tevara::virtual_printer::write_job_png(job, job_file(options, number, "png"),
                                                kMaxImageDots, &error))
      job.problems.push_back("no PNG: " + error);
  }
  line += tevara::virtual_printer::summary(job);
  std::ofstream log(options.out / "jobs.log", std::ios::app);
  log << line << '\n';
  // The files exist before the line appears: readers of standard output may
  // open them at once.
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, &options)) {
    std::fprintf(stderr, "usage: %s [--port N] [--out DIR] [--jobs N] [--hold | --close-at-once]\n",
                 argv[0]);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  std::error_code ec;
  std::filesystem::create_directories(options.out, ec);
  if (ec) {
    std::fprintf(stderr, "cannot create %s: %s\n", options.out.c_str(), ec.message().c_str());
    return 1;
  }

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    std::perror("socket");
    return 1;
  }
  const int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(options.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%u: %s\n", options.port, std::strerror(errno));
    return 1;
  }
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::printf("listening on 127.0.0.1:%u\n", ntohs(address.sin_port));
  std::fflush(stdout);

  std::vector<int> held;  // --hold: every connection stays open, unread
  for (unsigned long number = 1; options.jobs == 0 || number <= options.jobs; ++number) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) {
        --number;
        continue;
      }
      std::perror("accept");
      return 1;
    }
    if (options.hold) {
      held.push_back(fd);
      std::printf("job %lu: held, not read\n", number);
      std::fflush(stdout);
      continue;
    }
    if (options.close_at_once) {
      // Reset only once data arrives: a sender that checks its connection
      // before writing (CUPS's socket backend does) would otherwise see a
      // printer that is not there and retry, slower each time, instead of
      // a job that fails.
      const timeval wait{10, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      std::uint8_t first = 0;
      (void)recv(fd, &first, 1, 0);
      // A reset, not an orderly end: the sender's writes fail.
      const linger reset{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      close(fd);
      std::printf("job %lu: closed at once\n", number);
      std::fflush(stdout);
      continue;
    }
    // A sender that stalls for a minute ends its job.
    const timeval timeout{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    bool complete = false;
    bool too_long = false;
    const std::vector<std::uint8_t> data = read_job(fd, &complete, &too_long);
    close(fd);
    record(options, number, data, complete, too_long);
  }
  for (const int fd : held) close(fd);
  close(listener);
  return 0;
}
