// tevara-virtual-scale: a weighing scale on a pseudo-terminal, for trying
// and testing the shell's scale reading without a scale (README.md).
//
// It makes a pseudo-terminal pair, points --link PATH at the far end (the
// port a program opens) and plays a scale of one protocol there: it answers
// requests (toledo, sics) or sends frames on its own (continuous), drains
// whatever it is sent and drops the frames nobody reads. Commands from a
// script (--script FILE) and from control connections (--control: the
// first line it prints is the control port on 127.0.0.1) change what the
// scale shows and how its line behaves.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "scale_model.h"

namespace {

using namespace tevara::virtual_scale;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

volatile sig_atomic_t g_stop = 0;
void on_signal(int) {
  g_stop = 1;
}

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

bool number_of(std::string_view text, long* value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

std::string hex_of(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::optional<std::string> bytes_of_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    if (error != std::errc() || end != hex.data() + i + 2) return std::nullopt;
    out += static_cast<char>(value);
  }
  return out;
}

speed_t speed_of(long baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return B0;
  }
}

// The pseudo-terminal pair and the link to its far end. The scale keeps
// the far end open itself, as a port exists whether or not a program has
// opened it.
class Line {
 public:
  explicit Line(std::string link) : link_(std::move(link)) {}
  ~Line() { unplug(); }

  bool plug() {
    if (master_ >= 0) return true;
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return false;
    termios settings{};
    ::tcgetattr(slave_, &settings);
    ::cfmakeraw(&settings);
    ::cfsetispeed(&settings, B9600);
    ::cfsetospeed(&settings, B9600);
    ::tcsetattr(slave_, TCSANOW, &settings);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    const std::string temporary = link_ + ".new";
    std::filesystem::remove(temporary);
    std::error_code error;
    std::filesystem::create_symlink(::ttyname(slave_), temporary, error);
    if (!error) std::filesystem::rename(temporary, link_, error);
    return !error;
  }

  void unplug() {
    if (master_ < 0) return;
    std::error_code ignored;
    std::filesystem::remove(link_, ignored);
    ::close(master_);
    ::close(slave_);
    master_ = slave_ = -1;
  }

  bool plugged() const { return master_ >= 0; }
  int master() const { return master_; }

  // All of it, some of it or none: a line nobody reads loses bytes.
  void write(std::string_view bytes) {
    if (master_ < 0 || bytes.empty()) return;
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    (void)n;
  }

  std::string drain() {
    std::string got;
    if (master_ < 0) return got;
    char buffer[512];
    for (;;) {
      const ssize_t n = ::read(master_, buffer, sizeof(buffer));
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  // The speed and stop bits the program set (a pseudo-terminal keeps those;
  // it has no data bits or parity of its own).
  std::pair<long, int> settings() const {
    if (master_ < 0) return {0, 0};
    termios now{};
    ::tcgetattr(master_, &now);
    long baud = 0;
    for (long b : {1200L, 2400L, 4800L, 9600L, 19200L, 38400L, 57600L, 115200L}) {
      if (speed_of(b) == ::cfgetospeed(&now)) baud = b;
    }
    return {baud, (now.c_cflag & CSTOPB) ? 2 : 1};
  }

 private:
  std::string link_;
  int master_ = -1;
  int slave_ = -1;
};

struct Options {
  std::string link;
  Protocol protocol = Protocol::toledo;
  long baud = 9600;
  int stop_bits = 1;
  long every_ms = 100;
  std::string script;
  bool control = false;
};

class VirtualScale {
 public:
  explicit VirtualScale(const Options& options)
      : options_(options), line_(options.link), model_(options.protocol) {
    model_.set_load(Amount{0, 3}, true);
  }

  bool start() {
    if (!line_.plug()) return false;
    if (!options_.script.empty()) {
      std::ifstream in(options_.script);
      if (!in) return false;
      for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') script_.push_back(line);
      }
    }
    next_frame_ = Clock::now();
    return true;
  }

  // One command of a script or a control connection, and its answer.
  std::string run(const std::string& command) {
    const std::vector<std::string> w = words_of(command);
    if (w.empty()) return "ok";
    const std::string& verb = w[0];
    const auto on = [&](std::size_t i) { return w.size() <= i || w[i] == "on"; };
    if (verb == "reset") {
      // A scale just switched on: empty, at rest, every mode off.
      model_ = ScaleModel(options_.protocol);
      settling_ = garbage_ = partial_ = split_ = silent_ = false;
      pending_.clear();
      return "ok";
    }
    if (verb == "weight" && w.size() >= 2) {
      const auto amount = parse_amount(w[1]);
      if (!amount) return "error weight";
      settling_ = false;
      model_.set_condition(Condition::none);
      model_.set_load(*amount, w.size() < 3 || w[2] == "stable");
      return "ok " + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        Clock::now().time_since_epoch())
                                        .count());
    }
    if (verb == "settle" && w.size() == 3) {
      const auto target = parse_amount(w[1]);
      long ms = 0;
      if (!target || !number_of(w[2], &ms)) return "error settle";
      settle_from_ = model_.load();
      settle_to_ = *target;
      settle_start_ = Clock::now();
      settle_end_ = settle_start_ + milliseconds(ms);
      settling_ = true;
      model_.set_condition(Condition::none);
      step_settle();
      return "ok";
    }
    if (verb == "unstable") {
      settling_ = false;
      model_.set_load(model_.load(), false);
      return "ok";
    }
    if (verb == "over") return model_.set_condition(Condition::over), "ok";
    if (verb == "under") return model_.set_condition(Condition::under), "ok";
    if (verb == "normal") return model_.set_condition(Condition::none), "ok";
    if (verb == "unit" && w.size() == 2) return model_.set_unit(w[1]), "ok";
    if (verb == "garbage") return garbage_ = on(1), "ok";
    if (verb == "partial") return partial_ = on(1), "ok";
    if (verb == "split") return split_ = on(1), "ok";
    if (verb == "silent") return silent_ = on(1), "ok";
    if (verb == "expect" && w.size() == 3) {
      long baud = 0, stop = 0;
      if (!number_of(w[1], &baud) || speed_of(baud) == B0 || !number_of(w[2], &stop) ||
          (stop != 1 && stop != 2))
        return "error expect";
      options_.baud = baud;
      options_.stop_bits = static_cast<int>(stop);
      return "ok";
    }
    if (verb == "every" && w.size() == 2) {
      return number_of(w[1], &options_.every_ms) ? "ok" : "error every";
    }
    if (verb == "stale" && w.size() == 3) {
      const auto amount = parse_amount(w[1]);
      long count = 0;
      if (!amount || !number_of(w[2], &count)) return "error stale";
      for (long i = 0; i < count; ++i) line_.write(model_.frame_of(*amount));
      return "ok";
    }
    if (verb == "send" && w.size() == 2) {
      const auto bytes = bytes_of_hex(w[1]);
      if (!bytes) return "error hex";
      line_.write(*bytes);
      return "ok";
    }
    if (verb == "unplug") {
      line_.unplug();
      pending_.clear();
      return "ok";
    }
    if (verb == "plug") return line_.plug() ? "ok" : "error plug";
    if (verb == "heard") {
      take_input();
      std::string answer = "heard";
      for (const std::string& request : heard_) answer += " " + request;
      return answer;
    }
    if (verb == "clear") {
      take_input();
      heard_.clear();
      return "ok";
    }
    if (verb == "line") {
      const auto [baud, stop] = line_.settings();
      return "line " + std::to_string(baud) + " " + std::to_string(stop);
    }
    return "error unknown command";
  }

  // The event loop until stopped: control connections, the line, frames.
  int loop(int listener) {
    std::vector<int> controls;
    std::vector<std::string> partial_lines;
    while (!g_stop) {
      const Clock::time_point now = Clock::now();
      run_script(now);
      if (settling_) step_settle();
      if (options_.protocol == Protocol::continuous && now >= next_frame_) {
        if (!silent_) send(model_.frame());
        next_frame_ = now + milliseconds(options_.every_ms);
      }
      flush_pending(now);
      take_input();

      std::vector<pollfd> fds;
      if (listener >= 0) fds.push_back({listener, POLLIN, 0});
      if (options_.control) fds.push_back({0, POLLIN, 0});
      for (int c : controls) fds.push_back({c, POLLIN, 0});
      if (line_.plugged()) fds.push_back({line_.master(), POLLIN, 0});
      ::poll(fds.data(), fds.size(), static_cast<int>(wait_ms(Clock::now())));
      for (const pollfd& p : fds) {
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (p.fd == listener) {
          const int c = ::accept(listener, nullptr, nullptr);
          if (c >= 0) {
            controls.push_back(c);
            partial_lines.emplace_back();
          }
        } else if (p.fd == 0) {
          char buffer[256];
          if (::read(0, buffer, sizeof(buffer)) <= 0) return 0;  // the caller is gone
        } else if (p.fd != line_.master()) {
          const auto at = std::find(controls.begin(), controls.end(), p.fd) - controls.begin();
          char buffer[512];
          const ssize_t n = ::read(p.fd, buffer, sizeof(buffer));
          if (n <= 0) {
            ::close(p.fd);
            controls.erase(controls.begin() + at);
            partial_lines.erase(partial_lines.begin() + at);
            continue;
          }
          std::string& pending = partial_lines[at];
          pending.append(buffer, static_cast<std::size_t>(n));
          for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string answer = run(pending.substr(0, end)) + "\n";
            pending.erase(0, end + 1);
            if (::write(p.fd, answer.data(), answer.size()) < 0) break;
          }
        }
      }
    }
    return 0;
  }

 private:
  bool line_matches() const {
    const auto [baud, stop] = line_.settings();
    return baud == options_.baud && stop == options_.stop_bits;
  }

  // What the program sent: requests of the protocol, answered.
  void take_input() {
    const std::string got = line_.drain();
    if (got.empty()) return;
    if (options_.protocol == Protocol::raw) {
      heard_.push_back(hex_of(got));
      return;
    }
    if (!line_matches()) {
      // At another speed the scale hears noise.
      heard_.push_back("noise");
      return;
    }
    if (options_.protocol == Protocol::toledo) {
      for (char c : got) {
        if (c == '\r' || c == '\n') continue;
        const std::string request(1, c);
        heard_.push_back(request);
        if (!silent_) send(model_.answer(request));
      }
      return;
    }
    input_ += got;
    for (auto end = input_.find('\n'); end != std::string::npos; end = input_.find('\n')) {
      std::string request = input_.substr(0, end);
      input_.erase(0, end + 1);
      if (!request.empty() && request.back() == '\r') request.pop_back();
      heard_.push_back(request.empty() ? "(empty)" : request);
      if (!silent_ && options_.protocol == Protocol::sics) send(model_.answer(request));
    }
    if (input_.size() > 256) input_.clear();
  }

  // A frame onto the line as the line's modes have it.
  void send(std::string frame) {
    if (frame.empty()) return;
    const Clock::time_point now = Clock::now();
    ++frames_;
    if (garbage_ || !line_matches()) {
      for (char& c : frame) {
        seed_ = seed_ * 1103515245u + 12345u;
        static constexpr char kNoise[] = "0123456789.+- ?kgSTUDGN,\x02\r\n\x81\xfe";
        c = kNoise[(seed_ >> 16) % (sizeof(kNoise) - 1)];
      }
    }
    if (split_) {
      for (std::size_t i = 0; i < frame.size(); ++i)
        pending_.push_back({now + milliseconds(2 * i), frame.substr(i, 1)});
      return;
    }
    if (partial_) {
      const std::size_t half = frame.size() / 2;
      pending_.push_back({now, frame.substr(0, half)});
      // Every third frame is cut short, as a line that drops bytes.
      if (frames_ % 3 != 0) pending_.push_back({now + milliseconds(40), frame.substr(half)});
      return;
    }
    line_.write(frame);
  }

  void flush_pending(Clock::time_point now) {
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    while (!pending_.empty() && pending_.front().first <= now) {
      line_.write(pending_.front().second);
      pending_.pop_front();
    }
  }

  void step_settle() {
    const Clock::time_point now = Clock::now();
    if (now >= settle_end_) {
      model_.set_load(settle_to_, true);
      settling_ = false;
      return;
    }
    const double done = std::chrono::duration<double>(now - settle_start_) /
                        std::chrono::duration<double>(settle_end_ - settle_start_);
    const std::int64_t span = settle_to_.count - settle_from_.count;
    // Overshoot and swing back, less each time.
    const double swing = (1.0 - done) * 0.1 * static_cast<double>(span) *
                         (((frames_ + settle_steps_++) % 2) ? 1.0 : -1.0);
    auto count =
        settle_from_.count + static_cast<std::int64_t>(static_cast<double>(span) * done + swing);
    // A load put on an empty platter swings above zero only.
    if (settle_from_.count >= 0 && settle_to_.count >= 0) count = std::max<std::int64_t>(count, 0);
    model_.set_load(Amount{count, settle_to_.decimals}, false);
  }

  void run_script(Clock::time_point now) {
    while (next_step_ < script_.size() && now >= script_wait_) {
      const std::string command = script_[next_step_++];
      const std::vector<std::string> w = words_of(command);
      long ms = 0;
      if (!w.empty() && w[0] == "sleep" && w.size() == 2 && number_of(w[1], &ms)) {
        script_wait_ = now + milliseconds(ms);
      } else if (!w.empty() && w[0] == "loop") {
        next_step_ = 0;
      } else {
        const std::string answer = run(command);
        if (answer.starts_with("error"))
          std::fprintf(stderr, "%s: %s\n", command.c_str(), answer.c_str());
      }
    }
  }

  long wait_ms(Clock::time_point now) const {
    Clock::time_point next = now + milliseconds(200);
    if (options_.protocol == Protocol::continuous) next = std::min(next, next_frame_);
    if (!pending_.empty()) next = std::min(next, pending_.front().first);
    if (next_step_ < script_.size()) next = std::min(next, script_wait_);
    if (settling_) next = std::min(next, now + milliseconds(20));
    return std::max<long>(0, std::chrono::duration_cast<milliseconds>(next - now).count() + 1);
  }

  Options options_;
  Line line_;
  ScaleModel model_;
  std::vector<std::string> heard_;
  std::string input_;
  std::deque<std::pair<Clock::time_point, std::string>> pending_;
  bool garbage_ = false, partial_ = false, split_ = false, silent_ = false;
  unsigned seed_ = 7;
  unsigned long frames_ = 0;
  bool settling_ = false;
  Amount settle_from_, settle_to_;
  Clock::time_point settle_start_, settle_end_;
  unsigned long settle_steps_ = 0;
  Clock::time_point next_frame_;
  std::vector<std::string> script_;
  std::size_t next_step_ = 0;
  Clock::time_point script_wait_;
};

int usage() {
  std::fprintf(
      stderr,
      "usage: tevara-virtual-scale --link PATH [--protocol toledo|continuous|mt-sics|raw]\n"
      "       [--baud N] [--stop-bits 1|2] [--every MS] [--script FILE] [--control]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    long number = 0;
    if (arg == "--control") {
      options.control = true;
    } else if (arg == "--link" && has_value) {
      options.link = argv[++i];
    } else if (arg == "--protocol" && has_value) {
      const auto protocol = protocol_named(argv[++i]);
      if (!protocol) return usage();
      options.protocol = *protocol;
    } else if (arg == "--baud" && has_value && number_of(argv[++i], &number) &&
               speed_of(number) != B0) {
      options.baud = number;
    } else if (arg == "--stop-bits" && has_value && number_of(argv[++i], &number) &&
               (number == 1 || number == 2)) {
      options.stop_bits = static_cast<int>(number);
    } else if (arg == "--every" && has_value && number_of(argv[++i], &number) && number > 0) {
      options.every_ms = number;
    } else if (arg == "--script" && has_value) {
      options.script = argv[++i];
    } else {
      return usage();
    }
  }
  if (options.link.empty()) return usage();
  ::signal(SIGINT, on_signal);
  ::signal(SIGTERM, on_signal);
  ::signal(SIGPIPE, SIG_IGN);

  int listener = -1;
  if (options.control) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("tevara-virtual-scale: control port");
      return 1;
    }
    std::printf("%u\n", ntohs(address.sin_port));
  }
  VirtualScale scale(options);
  if (!scale.start()) {
    std::fprintf(stderr, "tevara-virtual-scale: cannot make the line %s or read the script\n",
                 options.link.c_str());
    return 1;
  }
  std::printf("scale on %s\n", options.link.c_str());
  std::fflush(stdout);
  return scale.loop(listener);
}
