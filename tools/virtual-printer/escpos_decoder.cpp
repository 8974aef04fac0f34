#include "escpos_decoder.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace tevara::virtual_printer {
namespace {

std::string hex(std::uint8_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", b);
  return text;
}

class Decoder {
 public:
  explicit Decoder(std::span<const std::uint8_t> stream) : in_(stream) { job_.size = in_.size(); }

  Job run() {
    while (pos_ < in_.size()) {
      const std::size_t start = pos_;
      const std::uint8_t b = in_[pos_];
      bool go_on = true;
      if (b == 0x1B) {
        go_on = esc(start);
      } else if (b == 0x1D) {
        go_on = gs(start);
      } else if (b == 0x10) {
        go_on = dle(start);
      } else if (b == 0x0A) {
        ++job_.feed_lines;
        ++pos_;
      } else if (b == 0x0D) {
        ++pos_;
      } else if (b == 0x09 || b >= 0x20) {
        ++job_.text_bytes;
        ++pos_;
      } else {
        go_on = stop(start, "unknown control byte " + hex(b));
      }
      if (!go_on) break;
    }
    return std::move(job_);
  }

 private:
  // Whether `count` bytes are left from `start` on.
  bool has(std::size_t start, std::size_t count) const { return in_.size() - start >= count; }

  bool stop(std::size_t start, const std::string& what) {
    job_.problems.push_back(what + " at byte " + std::to_string(start) + "; " +
                            std::to_string(in_.size() - start) + " bytes not decoded");
    pos_ = in_.size();
    return false;
  }

  bool truncated(std::size_t start, const char* command, std::size_t needed) {
    return stop(start, std::string("truncated ") + command + " (needs " + std::to_string(needed) +
                           " bytes, " + std::to_string(in_.size() - start) + " left)");
  }

  bool esc(std::size_t start) {
    if (!has(start, 2)) return truncated(start, "ESC", 2);
    const std::uint8_t command = in_[start + 1];
    switch (command) {
      case 0x40:  // ESC @
        ++job_.initializations;
        job_.justification = 0;
        pos_ = start + 2;
        return true;
      case 0x70: {  // ESC p m t1 t2
        if (!has(start, 5)) return truncated(start, "ESC p", 5);
        const std::uint8_t m = in_[start + 2];
        if (m != 0 && m != 1 && m != 48 && m != 49)
          job_.problems.push_back("ESC p with connector " + hex(m) + " at byte " +
                                  std::to_string(start));
        job_.drawer_pulses.push_back({(m & 1) ? 5 : 2, 2u * in_[start + 3], 2u * in_[start + 4]});
        pos_ = start + 5;
        return true;
      }
      case 0x61: {  // ESC a n
        if (!has(start, 3)) return truncated(start, "ESC a", 3);
        const std::uint8_t n = in_[start + 2];
        if (n <= 2 || (n >= 48 && n <= 50)) {
          job_.justification = n % 48;
        } else {
          job_.problems.push_back("ESC a with " + hex(n) + " at byte " + std::to_string(start));
        }
        pos_ = start + 3;
        return true;
      }
      case 0x64:  // ESC d n
        if (!has(start, 3)) return truncated(start, "ESC d", 3);
        job_.feed_lines += in_[start + 2];
        pos_ = start + 3;
        return true;
      case 0x4A:  // ESC J n: feed n dot rows (the print buffer is empty after an image)
        if (!has(start, 3)) return truncated(start, "ESC J", 3);
        feed_dots(in_[start + 2]);
        pos_ = start + 3;
        return true;
      default:
        return stop(start, "unknown command ESC " + hex(command));
    }
  }

  bool gs(std::size_t start) {
    if (!has(start, 2)) return truncated(start, "GS", 2);
    const std::uint8_t command = in_[start + 1];
    if (command == 0x76) return raster(start);
    if (command == 0x56) return cut(start);
    if (command == 0x61) {  // GS a n: automatic status back
      if (!has(start, 3)) return truncated(start, "GS a", 3);
      job_.automatic_status = in_[start + 2];
      pos_ = start + 3;
      return true;
    }
    if (command == 0x28 && has(start, 3) && in_[start + 2] == 0x48) return process_id(start);
    return stop(start, "unknown command GS " + hex(command));
  }

  // DLE EOT n: a real-time status request, answered as it arrives; here it
  // is three bytes that print nothing.
  bool dle(std::size_t start) {
    if (!has(start, 2)) return truncated(start, "DLE", 2);
    if (in_[start + 1] != 0x04) return stop(start, "unknown command DLE " + hex(in_[start + 1]));
    if (!has(start, 3)) return truncated(start, "DLE EOT", 3);
    const std::uint8_t n = in_[start + 2];
    if (n < 1 || n > 4)
      job_.problems.push_back("DLE EOT with " + hex(n) + " at byte " + std::to_string(start));
    ++job_.status_requests;
    pos_ = start + 3;
    return true;
  }

  // GS ( H pL pH fn m d1 d2 d3 d4: fn 48 asks for the process id d1 to d4
  // once what came before is printed.
  bool process_id(std::size_t start) {
    if (!has(start, 5)) return truncated(start, "GS ( H", 5);
    const std::size_t length = in_[start + 3] | (in_[start + 4] << 8);
    if (!has(start, 5 + length)) return truncated(start, "GS ( H", 5 + length);
    if (length == 6 && in_[start + 5] == 0x30 && in_[start + 6] == 0x30) {
      job_.process_ids.emplace_back(in_.begin() + static_cast<std::ptrdiff_t>(start + 7),
                                    in_.begin() + static_cast<std::ptrdiff_t>(start + 11));
    } else {
      job_.problems.push_back("GS ( H with " + std::to_string(length) + " bytes at byte " +
                              std::to_string(start));
    }
    pos_ = start + 5 + length;
    return true;
  }

  // Blank paper joins a feed block right before it, so that a stream of
  // feeds holds a bounded number of blocks.
  void feed_dots(std::uint32_t rows) {
    if (rows == 0) return;
    if (!job_.raster.empty() && job_.raster.back().is_feed() &&
        job_.raster.back().rows <= UINT32_MAX - rows) {
      job_.raster.back().rows += rows;
      return;
    }
    RasterBlock feed;
    feed.rows = rows;
    job_.raster.push_back(std::move(feed));
  }

  // GS v 0 m xL xH yL yH d1...dk
  bool raster(std::size_t start) {
    if (!has(start, 3)) return truncated(start, "GS v", 3);
    if (in_[start + 2] != 0x30) return stop(start, "unknown command GS v " + hex(in_[start + 2]));
    if (!has(start, 8)) return truncated(start, "GS v 0", 8);
    const std::uint8_t m = in_[start + 3];
    if (!(m <= 3 || (m >= 48 && m <= 51))) return stop(start, "GS v 0 with mode " + hex(m));
    RasterBlock block;
    block.row_bytes = in_[start + 4] | (in_[start + 5] << 8);
    block.rows = in_[start + 6] | (in_[start + 7] << 8);
    block.scale_x = (m & 1) ? 2 : 1;
    block.scale_y = (m & 2) ? 2 : 1;
    const std::size_t data = static_cast<std::size_t>(block.row_bytes) * block.rows;
    if (!has(start, 8 + data)) return truncated(start, "GS v 0", 8 + data);
    const auto first = in_.begin() + static_cast<std::ptrdiff_t>(start + 8);
    block.bits.assign(first, first + static_cast<std::ptrdiff_t>(data));
    if (data == 0)
      job_.problems.push_back("empty GS v 0 image at byte " + std::to_string(start));
    else
      job_.raster.push_back(std::move(block));
    pos_ = start + 8 + data;
    return true;
  }

  // GS V m, or GS V m n for the functions that feed first.
  bool cut(std::size_t start) {
    if (!has(start, 3)) return truncated(start, "GS V", 3);
    const std::uint8_t m = in_[start + 2];
    switch (m) {
      case 0:
      case 48:
        job_.cuts.push_back(CutKind::kFull);
        pos_ = start + 3;
        return true;
      case 1:
      case 49:
        job_.cuts.push_back(CutKind::kPartial);
        pos_ = start + 3;
        return true;
      case 65:
      case 66:
      case 97:
      case 98:
      case 103:
      case 104:
        if (!has(start, 4)) return truncated(start, "GS V", 4);
        job_.cuts.push_back((m & 1) ? CutKind::kFull : CutKind::kPartial);
        pos_ = start + 4;
        return true;
      default:
        return stop(start, "GS V with function " + hex(m));
    }
  }

  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  Job job_;
};

}  // namespace

Job decode(std::span<const std::uint8_t> stream) {
  return Decoder(stream).run();
}

std::uint64_t Job::width() const {
  std::uint64_t w = 0;
  for (const RasterBlock& b : raster)
    w = std::max<std::uint64_t>(w, 8ull * b.row_bytes * b.scale_x);
  return w;
}

std::size_t Job::images() const {
  return static_cast<std::size_t>(std::count_if(raster.begin(), raster.end(),
                                                [](const RasterBlock& b) { return !b.is_feed(); }));
}

std::uint64_t Job::fed_rows() const {
  std::uint64_t rows = 0;
  for (const RasterBlock& b : raster) rows += b.is_feed() ? b.rows : 0;
  return rows;
}

std::uint64_t Job::height() const {
  std::uint64_t h = 0;
  for (const RasterBlock& b : raster) h += std::uint64_t{b.rows} * b.scale_y;
  return h;
}

bool Job::dot(std::uint64_t x, std::uint64_t y) const {
  for (const RasterBlock& b : raster) {
    const std::uint64_t h = std::uint64_t{b.rows} * b.scale_y;
    if (y >= h) {
      y -= h;
      continue;
    }
    const std::uint64_t bx = x / b.scale_x;
    if (bx >= 8ull * b.row_bytes) return false;
    const std::uint64_t by = y / b.scale_y;
    return (b.bits[by * b.row_bytes + bx / 8] >> (7 - bx % 8)) & 1;
  }
  return false;
}

std::string summary(const Job& job) {
  std::string s = std::to_string(job.size) + " bytes";
  if (job.images() == 0) {
    s += ", no image";
    if (job.fed_rows() > 0) s += ", " + std::to_string(job.fed_rows()) + " dot rows fed";
  } else {
    s += ", image " + std::to_string(job.width()) + "x" + std::to_string(job.height()) +
         " dots in " + std::to_string(job.images()) + " block(s)";
    if (job.fed_rows() > 0) s += " (" + std::to_string(job.fed_rows()) + " dot rows fed)";
    static const char* const kJustification[] = {"left", "centre", "right"};
    s += std::string(", ") + kJustification[job.justification] + " justified";
  }
  if (job.drawer_pulses.empty()) s += ", no drawer pulse";
  for (const DrawerPulse& p : job.drawer_pulses) {
    s += ", drawer pulse pin " + std::to_string(p.pin) + " " + std::to_string(p.on_ms) + "/" +
         std::to_string(p.off_ms) + " ms";
  }
  s += ", feed " + std::to_string(job.feed_lines) + " lines";
  if (job.cuts.empty()) s += ", no cut";
  for (const CutKind c : job.cuts) s += c == CutKind::kFull ? ", full cut" : ", partial cut";
  if (job.text_bytes > 0) s += ", " + std::to_string(job.text_bytes) + " text bytes not rendered";
  if (job.status_requests > 0)
    s += ", " + std::to_string(job.status_requests) + " status request(s)";
  if (job.automatic_status) {
    s += *job.automatic_status == 0 ? std::string(", automatic status off")
                                    : ", automatic status " + hex(*job.automatic_status);
  }
  for (const std::string& id : job.process_ids) s += ", process id \"" + id + "\"";
  if (job.problems.empty()) {
    s += ", ok";
  } else {
    for (const std::string& p : job.problems) s += "; problem: " + p;
  }
  return s;
}

}  // namespace tevara::virtual_printer
