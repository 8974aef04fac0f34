// tevara-virtual-pole: a pole display on a pseudo-terminal, for trying and
// testing what a customer sees without the display.
//
// It opens a pseudo-terminal (or reads the terminal given with --device),
// decodes what it is sent with its command set and code page, keeps the
// screen, and each time the input pauses writes the screen in the --out
// folder as screen.txt (the characters of the cells, left to right, one row
// a line) and screen.png (the cells as the display lights them), and prints
// one line on standard output. The first line it prints is
// "listening on PATH", the terminal to write to.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devices/code_page.h"
#include "devices/display_commands.h"
#include "pole_picture.h"
#include "pole_screen.h"

namespace {

using tevara::virtual_pole::CommandSet;
using tevara::virtual_pole::PoleScreen;
using tevara::virtual_pole::ScreenSettings;

volatile sig_atomic_t g_stop = 0;

struct Options {
  ScreenSettings screen;
  int code_page = 864;
  bool code_table_given = false;
  bool no_code_table = false;
  std::string device;  // read this terminal instead of a pseudo-terminal of its own
  std::string link;    // a symbolic link to the pseudo-terminal
  std::filesystem::path out = ".";
  unsigned long updates = 0;  // 0: until stopped
  std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  int quiet_ms = 30;
};

bool parse_number(std::string_view text, long min, long max, long* value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size() && *value >= min && *value <= max;
}

bool parse_options(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--through-printer") {
      o->screen.through_printer = true;
      continue;
    }
    if (arg == "--no-code-table") {
      o->no_code_table = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string_view value = argv[++i];
    long n = 0;
    if (arg == "--commands" && (value == "escpos" || value == "cd5220")) {
      o->screen.commands = value == "escpos" ? CommandSet::escpos : CommandSet::cd5220;
    } else if (arg == "--code-page" && parse_number(value, 0, 65535, &n)) {
      o->code_page = static_cast<int>(n);
    } else if (arg == "--code-table" && parse_number(value, 0, 255, &n)) {
      o->screen.code_table = static_cast<int>(n);
      o->code_table_given = true;
    } else if (arg == "--columns" && parse_number(value, 1, 80, &n)) {
      o->screen.columns = static_cast<int>(n);
    } else if (arg == "--rows" && parse_number(value, 1, 4, &n)) {
      o->screen.rows = static_cast<int>(n);
    } else if (arg == "--device" && !value.empty()) {
      o->device = value;
    } else if (arg == "--link" && !value.empty()) {
      o->link = value;
    } else if (arg == "--out" && !value.empty()) {
      o->out = value;
    } else if (arg == "--updates" && parse_number(value, 1, 1L << 30, &n)) {
      o->updates = static_cast<unsigned long>(n);
    } else if (arg == "--font" && !value.empty()) {
      o->font = value;
    } else if (arg == "--quiet-ms" && parse_number(value, 1, 10000, &n)) {
      o->quiet_ms = static_cast<int>(n);
    } else {
      return false;
    }
  }
  return !(o->code_table_given && o->no_code_table) && (o->device.empty() || o->link.empty());
}

void append_utf8(std::string* out, char32_t c) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// What a cell shows: its byte in the display's code page; U+FFFD for a byte
// without a character, or above ASCII while another code table is selected.
char32_t shown(const PoleScreen& screen, const tevara::devices::CodePage& page, int row,
               int column) {
  const std::uint8_t byte = screen.cell(row, column);
  if (byte >= 0x80 && !screen.code_page_selected()) return 0xFFFD;
  return page.char_at(byte).value_or(0xFFFD);
}

bool write_atomically(const std::filesystem::path& path, const std::string& text) {
  const auto temporary = path.string() + ".part";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.flush()) return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  return !error;
}

int open_terminal(const Options& o, std::string* path, int* keep_open) {
  int fd = -1;
  if (!o.device.empty()) {
    fd = ::open(o.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    *path = o.device;
  } else {
    fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && (grantpt(fd) != 0 || unlockpt(fd) != 0)) {
      ::close(fd);
      fd = -1;
    }
    if (fd >= 0) {
      *path = ptsname(fd);
      // The display's own hold on the far end: the terminal stays up while
      // programs open and close it.
      *keep_open = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
  }
  if (fd < 0) return -1;
  termios raw{};
  if (tcgetattr(fd, &raw) == 0) {
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
  }
  return fd;
}

void on_signal(int) {
  g_stop = 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse_options(argc, argv, &o)) {
    std::fprintf(
        stderr,
        "usage: tevara-virtual-pole [--commands escpos|cd5220] [--code-page 864|1256|720]\n"
        "         [--code-table N | --no-code-table] [--columns N] [--rows N]\n"
        "         [--through-printer] [--device PATH | --link PATH] [--out DIR]\n"
        "         [--updates N] [--font FILE] [--quiet-ms N]\n");
    return 2;
  }
  const tevara::devices::CodePage* page = tevara::devices::find_code_page(o.code_page);
  if (!page) {
    std::fprintf(stderr, "tevara-virtual-pole: no code page %d\n", o.code_page);
    return 2;
  }
  if (!o.code_table_given && !o.no_code_table && o.screen.commands == CommandSet::escpos) {
    // The numbering of Epson's printers, which most ESC/POS displays share.
    for (const auto& row : tevara::devices::find_display_command_set("escpos")->tables)
      if (row.code_page == o.code_page) o.screen.code_table = row.table;
  }
  std::string error;
  auto painter = tevara::virtual_pole::GlyphPainter::open(o.font, &error);
  if (!painter) {
    std::fprintf(stderr, "tevara-virtual-pole: %s\n", error.c_str());
    return 1;
  }
  std::error_code ec;
  std::filesystem::create_directories(o.out, ec);

  std::string path;
  int keep_open = -1;
  const int fd = open_terminal(o, &path, &keep_open);
  if (fd < 0) {
    std::fprintf(stderr, "tevara-virtual-pole: cannot open a terminal: %s\n", std::strerror(errno));
    return 1;
  }
  if (!o.link.empty()) {
    std::filesystem::remove(o.link, ec);
    std::filesystem::create_symlink(path, o.link, ec);
    if (ec) {
      std::fprintf(stderr, "tevara-virtual-pole: cannot link %s: %s\n", o.link.c_str(),
                   ec.message().c_str());
      return 1;
    }
  }
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  std::printf("listening on %s\n", path.c_str());
  std::fflush(stdout);

  PoleScreen screen(o.screen);
  std::ofstream log(o.out / "screens.log", std::ios::app);
  unsigned long update = 0;
  std::size_t bytes_since = 0;
  std::vector<std::uint8_t> buffer(4096);
  while (!g_stop) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, bytes_since > 0 ? o.quiet_ms : 200);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && (p.revents & POLLIN)) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n > 0) {
        screen.feed(std::span(buffer.data(), static_cast<std::size_t>(n)));
        bytes_since += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) break;
    }
    if (ready > 0 && (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN)) {
      // A device given with --device that went away; a pseudo-terminal of
      // our own never hangs up (we hold its far end).
      if (!o.device.empty()) break;
      ::usleep(20000);
    }
    if (ready != 0 || bytes_since == 0) continue;

    // The input paused: the screen as it stands.
    ++update;
    std::string text;
    std::string line =
        "screen " + std::to_string(update) + " (" + std::to_string(bytes_since) + " bytes):";
    auto picture = tevara::virtual_pole::blank_picture(screen.rows(), screen.columns());
    for (int r = 0; r < screen.rows(); ++r) {
      std::string row;
      for (int c = 0; c < screen.columns(); ++c) {
        const char32_t ch = shown(screen, *page, r, c);
        append_utf8(&row, ch);
        if (ch != U' ' && ch != 0xA0) painter->draw(&picture, r, c, ch);
      }
      text += row + "\n";
      line += " |" + row + "|";
    }
    if (screen.printer_bytes() > 0)
      line += " printer bytes " + std::to_string(screen.printer_bytes());
    for (const std::string& problem : screen.take_problems()) line += " problem: " + problem + ";";
    write_atomically(o.out / "screen.txt", text);
    const auto png = (o.out / "screen.png").string();
    bool pictured = tevara::virtual_pole::write_png(picture, png + ".part", &error);
    if (pictured) std::filesystem::rename(png + ".part", png, ec);
    if (!pictured || ec) line += " problem: no picture;";
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    log << line << "\n" << std::flush;
    bytes_since = 0;
    if (o.updates != 0 && update >= o.updates) break;
  }
  if (!o.link.empty()) std::filesystem::remove(o.link, ec);
  if (keep_open >= 0) ::close(keep_open);
  ::close(fd);
  return 0;
}
