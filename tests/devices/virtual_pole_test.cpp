// The golden bytes of the pole display through a real pseudo-terminal to the
// simulated display (tools/virtual-pole): the screen it decodes, as text and
// as a picture, is what the customer is meant to see. The pictures stay in
// the build folder (artifacts/pole/<case>.png) to be looked at.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "devices/pole_display.h"
#include "pole_cases.h"
#include "pole_picture.h"
#include "pole_screen.h"

#ifndef TEVARA_VIRTUAL_POLE
#error "TEVARA_VIRTUAL_POLE must name the simulated display"
#endif
#ifndef TEVARA_POLE_PICTURES
#error "TEVARA_POLE_PICTURES must name the folder for the screens' pictures"
#endif

namespace tevara::devices {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::code_points;
using testing::hex_bytes;
using testing::pole_cases;
using testing::PoleCase;
using testing::screen_row;
using testing::utf8;

// Only a broken machine takes this long.
constexpr auto kLimit = 20s;

// A pseudo-terminal's far end as the shell's byte link: raw, every write
// bounded by its deadline. (Serial ports reach displays the same way.)
class PtyLink : public platform::DeviceLink {
 public:
  explicit PtyLink(const std::string& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    termios raw{};
    if (fd_ >= 0 && tcgetattr(fd_, &raw) == 0) {
      cfmakeraw(&raw);
      tcsetattr(fd_, TCSANOW, &raw);
    }
  }
  ~PtyLink() override { close(); }
  bool open() const { return fd_ >= 0; }

  Status write(std::span<const std::uint8_t> bytes, platform::LinkDeadline deadline) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return fail(Code::device_unavailable);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - platform::LinkClock::now());
      if (left.count() <= 0) return fail(Code::device_timeout);
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
    return {};
  }
  Result<std::size_t> read(std::span<std::uint8_t>, platform::LinkDeadline) override {
    return std::size_t{0};
  }
  void purge() override {}
  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The simulated display as a child process, its screens read from its
// standard output.
class VirtualPole {
 public:
  ~VirtualPole() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
  }

  bool start(std::vector<std::string> options, const fs::path& out) {
    out_ = out;
    fs::remove_all(out);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    std::vector<std::string> argv = {TEVARA_VIRTUAL_POLE, "--out", out.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
      dup2(fds[1], STDOUT_FILENO);
      execv(args[0], args.data());
      _exit(127);
    }
    ::close(fds[1]);
    out_fd_ = fds[0];
    const auto line = next_line();
    const std::string prefix = "listening on ";
    if (!line || line->rfind(prefix, 0) != 0) return false;
    path_ = line->substr(prefix.size());
    return true;
  }

  const std::string& path() const { return path_; }

  // The next "screen N ..." line.
  std::optional<std::string> next_line() {
    const auto limit = std::chrono::steady_clock::now() + kLimit;
    for (;;) {
      const std::size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          limit - std::chrono::steady_clock::now());
      pollfd p{out_fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
        return std::nullopt;
      char buffer[4096];
      const ssize_t n = ::read(out_fd_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // The screen's rows as the display wrote them in screen.txt.
  std::vector<std::u32string> screen() const {
    std::vector<std::u32string> rows;
    std::ifstream in(out_ / "screen.txt");
    for (std::string row; std::getline(in, row);) rows.push_back(code_points(row));
    return rows;
  }
  fs::path picture() const { return out_ / "screen.png"; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string pending_;
  std::string path_;
  fs::path out_;
};

std::vector<std::string> simulator_options(const PoleOptions& o) {
  // The numbers of the display's own code tables, as its manual lists them.
  const int table = o.code_page == 864 ? 37 : o.code_page == 1256 ? 50 : 32;
  std::vector<std::string> out = {"--commands", o.command_set, "--code-page",
                                  std::to_string(o.code_page)};
  if (o.command_set == "escpos") {
    out.insert(out.end(), {"--code-table", std::to_string(table)});
  } else {
    out.push_back("--no-code-table");
  }
  if (o.through_printer) out.push_back("--through-printer");
  return out;
}

// Every cell with a character is lit and every blank one dark.
void expect_picture(const fs::path& png, const std::vector<std::u32string>& rows) {
  virtual_pole::Picture picture;
  std::string error;
  ASSERT_TRUE(virtual_pole::read_png(png.string(), &picture, &error)) << error;
  const auto blank =
      virtual_pole::blank_picture(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()));
  ASSERT_EQ(picture.width, blank.width);
  ASSERT_EQ(picture.height, blank.height);
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const auto box = virtual_pole::cell_box(static_cast<int>(r), static_cast<int>(c));
      int lit = 0;
      for (int y = box.y; y < box.y + box.height; ++y)
        for (int x = box.x; x < box.x + box.width; ++x) lit += virtual_pole::is_lit(picture, x, y);
      if (rows[r][c] == U' ') {
        EXPECT_EQ(lit, 0) << "row " << r << " column " << c;
      } else {
        EXPECT_GT(lit, 20) << "row " << r << " column " << c;
      }
    }
}

TEST(VirtualPole, GoldenFramesShowTheScreenTheCustomerIsMeantToSee) {
  const fs::path pictures = TEVARA_POLE_PICTURES;
  fs::create_directories(pictures);
  for (const PoleCase& c : pole_cases()) {
    SCOPED_TRACE(c.name);
    VirtualPole pole;
    ASSERT_TRUE(
        pole.start(simulator_options(c.options),
                   fs::temp_directory_path() / ("tevara-pole-" + std::to_string(getpid()))));
    auto display = PoleDisplay::make(c.options);
    ASSERT_TRUE(display.ok());
    PtyLink link(pole.path());
    ASSERT_TRUE(link.open());
    // Behind a printer, a receipt's text goes to the printer before and
    // after the display's lines.
    const std::vector<std::uint8_t> receipt = {'R', 'e', 'c', 'e', 'i', 'p', 't', 0x0A};
    if (c.options.through_printer) {
      ASSERT_TRUE(link.write(receipt, platform::LinkClock::now() + kLimit).ok());
    }
    ASSERT_TRUE(show_on_pole(link, *display, c.lines, platform::LinkClock::now() + kLimit).ok());
    if (c.options.through_printer) {
      ASSERT_TRUE(link.write(receipt, platform::LinkClock::now() + kLimit).ok());
    }

    const auto line = pole.next_line();
    ASSERT_TRUE(line.has_value());
    const std::size_t sent = hex_bytes(c.bytes).size() + (c.options.through_printer ? 16 : 0);
    EXPECT_EQ(line->rfind("screen 1 (" + std::to_string(sent) + " bytes):", 0), 0u) << *line;
    EXPECT_EQ(line->find("problem"), std::string::npos) << *line;
    if (c.options.through_printer) {
      EXPECT_NE(line->find("printer bytes 16"), std::string::npos) << *line;
    }

    std::vector<std::u32string> expected;
    for (const std::string& row : c.screen) expected.push_back(screen_row(row, 20));
    const auto screen = pole.screen();
    ASSERT_EQ(screen.size(), expected.size());
    for (std::size_t r = 0; r < expected.size(); ++r)
      EXPECT_EQ(utf8(screen[r]), utf8(expected[r])) << "row " << r + 1;
    expect_picture(pole.picture(), expected);
    fs::copy_file(pole.picture(), pictures / (std::string(c.name) + ".png"),
                  fs::copy_options::overwrite_existing);
  }
}

// The simulated display's own decoding of the commands its manuals give,
// beyond those the shell sends.
TEST(PoleScreen, DecodesTheDocumentedCommands) {
  using virtual_pole::CommandSet;
  struct Case {
    CommandSet set;
    bool through_printer;
    std::string bytes;
    const char* row1;
    const char* row2;
    const char* problem;  // a part of the first problem, or nullptr
  };
  const std::string twenty(20, '-');
  const Case cases[] = {
      {CommandSet::escpos, false,
       "abc\x0C"
       "de",
       "de", "", nullptr},                                                    // CLR
      {CommandSet::escpos, false, "abcdef\x08\x08X", "abcdXf", "", nullptr},  // BS
      {CommandSet::escpos, false, "abc\x0DX", "Xbc", "", nullptr},            // CR
      {CommandSet::escpos, false, "\x1F$\x01\x02x\x0By", "y", "x", nullptr},  // US $, HOM
      {CommandSet::escpos, false,
       "\x1F$\x01\x02"
       "abc\x18"
       "d",
       "", "d", nullptr},                                                       // CAN
      {CommandSet::escpos, false, twenty + "z", twenty.c_str(), "z", nullptr},  // overwrite
      {CommandSet::escpos, false,
       "\x1F\x02"
       "a\x1F$\x01\x02" +
           twenty + "z",
       twenty.c_str(), "z", nullptr},  // vertical scroll: the rows move up
      {CommandSet::escpos, false, "\x1Bt\x63", "", "", "ESC t 99"},
      {CommandSet::escpos, false, "\x1F$\x15\x01", "", "", "column 21, row 1: off the screen"},
      {CommandSet::cd5220, false, "\x1BQAhello\x0D\x1BQBworld\x0D", "hello", "world", nullptr},
      // A string longer than the row is cut; the cursor stays where it was.
      {CommandSet::cd5220, false, "\x1BQBabcdefghijklmnopqrstuvwxyz\x0Dz", "z",
       "abcdefghijklmnopqrst", nullptr},
      {CommandSet::cd5220, false, "\x1Bl\x05\x01x", "    x", "", nullptr},
      {CommandSet::cd5220, false, "\x1B[Kb\x1B[Ha", "a", "b", nullptr},
      {CommandSet::cd5220, false, "\x1Bt\x25", "%", "", "unknown command ESC 74"},
      {CommandSet::escpos, true,
       "PRINT\x1B=\x02"
       "a\x1B=\x01"
       "b",
       "a", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    virtual_pole::ScreenSettings settings;
    settings.commands = c.set;
    settings.code_table = 37;
    settings.through_printer = c.through_printer;
    virtual_pole::PoleScreen screen(settings);
    screen.feed(std::span(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()));
    for (int r = 0; r < 2; ++r) {
      std::string row;
      for (int col = 0; col < 20; ++col) row += static_cast<char>(screen.cell(r, col));
      const std::string want = r == 0 ? c.row1 : c.row2;
      EXPECT_EQ(row, want + std::string(20 - want.size(), ' ')) << "row " << r + 1;
    }
    const auto problems = screen.take_problems();
    if (c.problem) {
      ASSERT_FALSE(problems.empty());
      EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
    } else {
      EXPECT_TRUE(problems.empty()) << problems[0];
    }
  }
}

// The simulated display notices a code table it does not have: a frame for
// another display does not pass as this one's.
TEST(VirtualPole, ShowsAnotherCodeTableAsUnknownCharacters) {
  VirtualPole pole;
  ASSERT_TRUE(
      pole.start({"--code-page", "864", "--code-table", "22"},
                 fs::temp_directory_path() / ("tevara-pole-t-" + std::to_string(getpid()))));
  auto display = PoleDisplay::make({});  // selects table 37
  ASSERT_TRUE(display.ok());
  PtyLink link(pole.path());
  const std::vector<std::string> lines = {"المجموع 5"};
  ASSERT_TRUE(show_on_pole(link, *display, lines, platform::LinkClock::now() + kLimit).ok());
  const auto line = pole.next_line();
  ASSERT_TRUE(line.has_value());
  EXPECT_NE(line->find("problem: ESC t 37: this display has no such code table"), std::string::npos)
      << *line;
  EXPECT_EQ(utf8(pole.screen()[0]),
            utf8(screen_row("<5 \uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD", 20)));
}

// Text the display cannot show sends nothing: the screen's first update is
// the next good frame, with exactly its bytes.
TEST(VirtualPole, TextTheDisplayCannotShowSendsNothing) {
  VirtualPole pole;
  ASSERT_TRUE(
      pole.start({"--code-page", "864", "--code-table", "37"},
                 fs::temp_directory_path() / ("tevara-pole-n-" + std::to_string(getpid()))));
  auto display = PoleDisplay::make({});
  ASSERT_TRUE(display.ok());
  PtyLink link(pole.path());
  const std::vector<std::string> bad = {"خصم", "10€"};
  EXPECT_EQ(show_on_pole(link, *display, bad, platform::LinkClock::now() + kLimit).error().text(),
            "text_not_displayable");
  const std::vector<std::string> good = {"خصم", "10٪"};
  ASSERT_TRUE(show_on_pole(link, *display, good, platform::LinkClock::now() + kLimit).ok());
  const auto line = pole.next_line();
  ASSERT_TRUE(line.has_value());
  const std::size_t good_bytes = display->frame(good)->size();
  EXPECT_EQ(line->rfind("screen 1 (" + std::to_string(good_bytes) + " bytes):", 0), 0u) << *line;
}

// A display whose link has gone (here a pseudo-terminal whose other end is
// closed, as an unplugged adapter) is "display_unavailable".
TEST(VirtualPole, AGoneLinkIsDisplayUnavailable) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  PtyLink link(ptsname(master));
  ASSERT_TRUE(link.open());
  ::close(master);
  auto display = PoleDisplay::make({});
  ASSERT_TRUE(display.ok());
  const std::vector<std::string> lines = {"المجموع"};
  EXPECT_EQ(show_on_pole(link, *display, lines, platform::LinkClock::now() + kLimit).error().text(),
            "display_unavailable");
}

}  // namespace
}  // namespace tevara::devices
