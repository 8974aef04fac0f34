// tevara-virtual-printer: a network thermal receipt printer on the loopback
// interface, for trying and testing receipt output without paper.
//
// It listens on 127.0.0.1 (port 9100 unless --port says otherwise; 0 picks a
// free one), takes each connection as one job, reads it to the end, decodes
// its ESC/POS commands and writes, in the --out folder, job-NNNN.bin (the
// bytes as received) and job-NNNN.png (the printed image), or for a label
// job (ZPL, TSPL or EPL text) job-NNNN.zpl, .tspl or .epl, then one summary
// line on standard output and in jobs.log. The first line it prints is
// "listening on 127.0.0.1:PORT". With --jobs N it exits after N jobs.
//
// It answers as a printer does: DLE EOT n at once (even while a job is being
// received), automatic status after GS a n on every change, GS ( H fn 48
// once the bytes before it are printed, all from its state, which a script
// (--status, --status-file; status_script.h) changes over time and on
// events. It serves one connection at a time; the next waits.
//
// Printers that fail, for trying what a page shows then: --hold takes each
// connection and never reads from it (a stuck printer: the sender's job
// never ends), --close-at-once resets each connection as soon as the job's
// first bytes arrive (the sender's job fails while it writes). Both print one
// line per connection. --read-rate takes bytes no faster than given, and a
// script's "close" ends a job's connection in the middle.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "command_stream.h"
#include "escpos_decoder.h"
#include "label_job.h"
#include "png_image.h"
#include "status_script.h"

namespace {

using namespace tevara::virtual_printer;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxJobBytes = 64u << 20;        // more is read and dropped
constexpr std::uint64_t kMaxImageDots = 256ull << 20;  // larger images get no PNG
constexpr auto kIdle = std::chrono::seconds(60);       // a sender this quiet ends its job

struct Options {
  unsigned port = 9100;
  std::filesystem::path out = ".";
  unsigned long jobs = 0;  // 0: run until stopped
  bool hold = false;
  bool close_at_once = false;
  bool process_id = true;
  unsigned long read_rate = 0;  // bytes a second; 0: as fast as they come
  unsigned long buffer = 4096;  // bytes held while the printer cannot print
  std::vector<Step> script;
};

bool parse_number(std::string_view text, unsigned long max, unsigned long* value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size() && *value <= max;
}

bool read_file(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool parse_options(int argc, char** argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return false;
    if (arg == "--hold" || arg == "--close-at-once") {
      (arg == "--hold" ? options->hold : options->close_at_once) = true;
      if (options->hold && options->close_at_once) return false;
      continue;
    }
    if (arg == "--no-process-id") {
      options->process_id = false;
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
    } else if (arg == "--read-rate" && parse_number(value, 1ul << 30, &number) && number > 0) {
      options->read_rate = number;
    } else if (arg == "--buffer" && parse_number(value, 64ul << 20, &number) && number > 0) {
      options->buffer = number;
    } else if (arg == "--status" || arg == "--status-file") {
      std::string text(value);
      if (arg == "--status-file" && !read_file(std::string(value), &text)) {
        *error = "cannot read " + std::string(value);
        return false;
      }
      auto steps = parse_script(text, error);
      if (!steps) return false;
      options->script.insert(options->script.end(), steps->begin(), steps->end());
    } else {
      return false;
    }
  }
  return true;
}

std::string job_file(const Options& options, unsigned long number, const std::string& extension) {
  char name[64];
  std::snprintf(name, sizeof name, "job-%04lu.%s", number, extension.c_str());
  return (options.out / name).string();
}

void print_line(const Options& options, const std::string& line) {
  std::ofstream log(options.out / "jobs.log", std::ios::app);
  log << line << '\n';
  // The files exist before the line appears: readers of standard output may
  // open them at once.
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// What the printer did on a job's connection besides taking its bytes.
struct Exchange {
  bool complete = true;         // the sender ended it (not a reset, not idle)
  bool too_long = false;        // bytes past the printer's buffer were dropped
  std::uint64_t closed_at = 0;  // the printer closed it at this byte (a script's "close")
  bool closed = false;
  std::size_t status_answers = 0;
  std::size_t automatic_sent = 0;
  std::vector<std::string> answered_ids;
  std::vector<std::string> unanswered_ids;  // no process-id support
  std::size_t unprinted = 0;                // bytes still queued when the job ended
};

void record(const Options& options, unsigned long number, const std::vector<std::uint8_t>& data,
            const Exchange& x) {
  std::string line = "job " + std::to_string(number) + ": ";
  {
    std::ofstream raw(job_file(options, number, "bin"), std::ios::binary);
    raw.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    if (!raw) line += "[cannot write the raw bytes] ";
  }
  std::vector<std::string> notes;
  if (x.status_answers > 0) notes.push_back(std::to_string(x.status_answers) + " status answer(s)");
  if (x.automatic_sent > 0)
    notes.push_back(std::to_string(x.automatic_sent) + " automatic status sent");
  for (const std::string& id : x.answered_ids)
    notes.push_back("process id \"" + id + "\" answered");
  for (const std::string& id : x.unanswered_ids)
    notes.push_back("process id \"" + id + "\" not answered (no process-id support)");
  if (x.unprinted > 0)
    notes.push_back(std::to_string(x.unprinted) +
                    " bytes not printed (the printer could not print)");
  if (x.closed) notes.push_back("closed by the printer at byte " + std::to_string(x.closed_at));

  if (const std::optional<LabelJob> label = label_job(data)) {
    const std::string text = job_file(options, number, label->language);
    std::ofstream out(text, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    line += std::to_string(data.size()) + " bytes, " + label_summary(*label) + ", text in " +
            std::filesystem::path(text).filename().string();
    if (!out) line += " [cannot write it]";
  } else {
    Job job = decode(data);
    if (!x.complete && !x.closed) job.problems.push_back("connection ended with an error");
    if (x.too_long) job.problems.push_back("job longer than the printer's buffer, rest dropped");
    if (job.images() > 0) {
      std::string error;
      if (!write_job_png(job, job_file(options, number, "png"), kMaxImageDots, &error))
        job.problems.push_back("no PNG: " + error);
    }
    line += summary(job);
  }
  if (!notes.empty()) {
    line += "; printer: ";
    for (std::size_t i = 0; i < notes.size(); ++i) line += (i ? ", " : "") + notes[i];
  }
  print_line(options, line);
}

// The script and the state it has brought about.
class Script {
 public:
  explicit Script(std::vector<Step> steps) : steps_(std::move(steps)), since_(Clock::now()) {}

  const PrinterState& state() const { return state_; }

  // Takes every step whose trigger has come; true when a step says "close".
  bool run(std::uint64_t job_bytes, unsigned long job_number) {
    bool close = false;
    while (next_ < steps_.size()) {
      const Step& step = steps_[next_];
      bool due = false;
      switch (step.trigger) {
        case Step::Trigger::now:
          due = true;
          break;
        case Step::Trigger::after:
          due = Clock::now() >= since_ + step.after;
          break;
        case Step::Trigger::at_byte:
          due = job_bytes >= step.count;
          break;
        case Step::Trigger::on_pulse:
          due = pulsed_;
          break;
        case Step::Trigger::on_job:
          due = job_number >= step.count;
          break;
      }
      if (!due) break;
      state_ = step.apply(state_);
      close = close || step.close;
      ++next_;
      since_ = Clock::now();
      pulsed_ = false;
    }
    return close;
  }

  void pulse() { pulsed_ = true; }

  // The time the next step waits for, if it waits for time.
  std::optional<Clock::time_point> deadline() const {
    if (next_ < steps_.size() && steps_[next_].trigger == Step::Trigger::after)
      return since_ + steps_[next_].after;
    return std::nullopt;
  }
  // The byte count the next step waits for, if it does.
  std::optional<std::uint64_t> byte_limit() const {
    if (next_ < steps_.size() && steps_[next_].trigger == Step::Trigger::at_byte)
      return steps_[next_].count;
    return std::nullopt;
  }

 private:
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  Clock::time_point since_;
  bool pulsed_ = false;
  PrinterState state_;
};

int poll_timeout(std::optional<Clock::time_point> deadline, int otherwise_ms) {
  if (!deadline) return otherwise_ms;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left + 1, 0, otherwise_ms));
}

void send_all(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;  // the sender has gone; what it missed does not matter
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

// One job: its connection until the sender ends it, the printer closes it,
// or it stays quiet for a minute.
class Session {
 public:
  Session(int fd, const Options& options, Script& script, unsigned long number)
      : fd_(fd),
        options_(options),
        script_(script),
        number_(number),
        start_(Clock::now()),
        last_(start_) {}

  void run() {
    for (;;) {
      const PrinterState before = script_.state();
      if (script_.run(data_.size(), number_)) {
        close_now();
        break;
      }
      after_change(before);
      print();
      if (closed_) break;

      const std::size_t queued = data_.size() - printed_;
      std::size_t room = queued < options_.buffer ? options_.buffer - queued : 0;
      if (const auto limit = script_.byte_limit(); limit && *limit > data_.size())
        room = std::min<std::size_t>(room, *limit - data_.size());
      std::optional<Clock::time_point> wake = script_.deadline();
      if (options_.read_rate > 0 && room > 0) room = paced(room, &wake);
      pollfd p{fd_, static_cast<short>(room > 0 ? POLLIN : 0), 0};
      const int ready = poll(&p, 1, poll_timeout(wake, 1000));
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLIN)) {
        exchange_.complete = false;
        break;
      }
      if (ready > 0 && (p.revents & POLLIN)) {
        if (!take(room)) break;
        print();
        if (closed_) break;
        last_ = Clock::now();
      } else if (room > 0 && Clock::now() - last_ > kIdle) {
        exchange_.complete = false;  // a sender that stalls for a minute ends its job
        break;
      }
    }
    exchange_.unprinted = data_.size() - printed_;
    if (!closed_) close(fd_);
    record(options_, number_, data_, exchange_);
  }

 private:
  // A slow reader: no more than --read-rate bytes a second since the job
  // began, taken 20 ms' worth at a time; none now (and a time to wake) when
  // that much is not due yet.
  std::size_t paced(std::size_t room, std::optional<Clock::time_point>* wake) const {
    const double rate = static_cast<double>(options_.read_rate);
    const std::size_t chunk = std::min<std::size_t>(room, std::max(1.0, rate / 50));
    const double due = std::chrono::duration<double>(Clock::now() - start_).count() * rate -
                       static_cast<double>(data_.size());
    if (due >= static_cast<double>(chunk)) return std::min(room, static_cast<std::size_t>(due));
    const auto at =
        start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                     static_cast<double>(data_.size() + chunk) / rate));
    *wake = *wake ? std::min(**wake, at) : at;
    return 0;
  }

  // Takes what has come, at most `room` bytes; false at the job's end.
  bool take(std::size_t room) {
    std::uint8_t buffer[65536];
    const ssize_t n = recv(fd_, buffer, std::min(room, sizeof buffer), 0);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return true;
      exchange_.complete = false;  // reset
      return false;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (const std::optional<std::uint8_t> query = realtime_.take(buffer[i])) {
        if (const std::uint8_t answer = status_byte(script_.state(), *query)) {
          send_all(fd_, &answer, 1);
          ++exchange_.status_answers;
        }
      }
    }
    const std::size_t keep =
        std::min<std::size_t>(static_cast<std::size_t>(n), kMaxJobBytes - data_.size());
    if (keep < static_cast<std::size_t>(n)) exchange_.too_long = true;
    data_.insert(data_.end(), buffer, buffer + keep);
    if (keep < static_cast<std::size_t>(n)) printed_ = data_.size();  // dropped bytes print nothing
    return true;
  }

  // Processes the queued bytes while the printer can print.
  void print() {
    while (printed_ < data_.size() && script_.state().can_print()) {
      const std::optional<CommandEvent> event = commands_.take(data_[printed_++]);
      if (!event) continue;
      switch (event->kind) {
        case CommandEvent::Kind::drawer_pulse: {
          script_.pulse();
          const PrinterState before = script_.state();
          if (script_.run(data_.size(), number_)) {
            close_now();
            return;
          }
          after_change(before);
          break;
        }
        case CommandEvent::Kind::automatic_status:
          items_ = event->items;
          if (items_ != 0) send_automatic();
          break;
        case CommandEvent::Kind::process_id: {
          const std::string id(event->id.begin(), event->id.end());
          if (!options_.process_id) {
            exchange_.unanswered_ids.push_back(id);
            break;
          }
          const std::uint8_t answer[] = {0x37,         0x22,         event->id[0], event->id[1],
                                         event->id[2], event->id[3], 0x00};
          send_all(fd_, answer, sizeof answer);
          exchange_.answered_ids.push_back(id);
          break;
        }
      }
    }
  }

  // Automatic status when an item of GS a n changed.
  void after_change(const PrinterState& before) {
    if (items_ == 0) return;
    if (automatic_items(before, items_) != automatic_items(script_.state(), items_))
      send_automatic();
  }

  void send_automatic() {
    const std::array<std::uint8_t, 4> bytes = automatic_status(script_.state());
    send_all(fd_, bytes.data(), bytes.size());
    ++exchange_.automatic_sent;
  }

  // A reset, not an orderly end: the sender's writes fail.
  void close_now() {
    const linger reset{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd_);
    closed_ = true;
    exchange_.closed = true;
    exchange_.closed_at = data_.size();
  }

  int fd_;
  const Options& options_;
  Script& script_;
  unsigned long number_;
  Clock::time_point start_, last_;
  std::vector<std::uint8_t> data_;
  std::size_t printed_ = 0;
  RealtimeScanner realtime_;
  CommandStream commands_;
  std::uint8_t items_ = 0;  // GS a n in force
  bool closed_ = false;
  Exchange exchange_;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!parse_options(argc, argv, &options, &error)) {
    if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
    std::fprintf(stderr,
                 "usage: %s [--port N] [--out DIR] [--jobs N] [--hold | --close-at-once]\n"
                 "       [--status SCRIPT | --status-file FILE] [--no-process-id]\n"
                 "       [--read-rate BYTES_PER_SECOND] [--buffer BYTES]\n",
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

  Script script(options.script);
  std::vector<int> held;  // --hold: every connection stays open, unread
  for (unsigned long number = 1; options.jobs == 0 || number <= options.jobs; ++number) {
    // Between jobs the script's time goes on.
    script.run(0, number - 1);
    pollfd p{listener, POLLIN, 0};
    const int ready = poll(&p, 1, poll_timeout(script.deadline(), 1000));
    if (ready <= 0) {
      if (ready < 0 && errno != EINTR) {
        std::perror("poll");
        return 1;
      }
      --number;
      continue;
    }
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) {
        --number;
        continue;
      }
      std::perror("accept");
      return 1;
    }
    // Its answers go out as they are made, as a printer's network card sends
    // them (no small answer held back for an acknowledgement).
    const int no_delay = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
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
      const linger reset{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      close(fd);
      std::printf("job %lu: closed at once\n", number);
      std::fflush(stdout);
      continue;
    }
    Session(fd, options, script, number).run();
  }
  for (const int fd : held) close(fd);
  close(listener);
  return 0;
}
