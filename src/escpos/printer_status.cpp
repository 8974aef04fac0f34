#include "escpos/printer_status.h"

#include <algorithm>

namespace tevara::escpos {
namespace {

constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kEot = 0x04;
constexpr std::uint8_t kGs = 0x1D;
constexpr std::uint8_t kXon = 0x11;
constexpr std::uint8_t kXoff = 0x13;

// The fixed bits of each kind of reply: bit 7 off always, bit 4 on for a
// real-time byte and the first byte of automatic status (then bit 1 tells
// them apart, bit 0 off in both), off for automatic status's other bytes.
constexpr std::uint8_t kStartMask = 0x93;
constexpr std::uint8_t kStatusBits = 0x12;
constexpr std::uint8_t kAutomaticFirstBits = 0x10;
constexpr std::uint8_t kAutomaticRestMask = 0x90;

constexpr bool is_status_byte(std::uint8_t b) {
  return (b & kStartMask) == kStatusBits;
}
constexpr bool is_automatic_first(std::uint8_t b) {
  return (b & kStartMask) == kAutomaticFirstBits;
}
constexpr bool is_automatic_rest(std::uint8_t b) {
  return (b & kAutomaticRestMask) == 0;
}

// Block answers "header ... NUL" of other requests (37h with an identifier
// other than 22h, and 5Fh, the printer ID's): printable bytes and the
// separator 1Fh, at most this many.
constexpr std::uint8_t kBlockHeader = 0x37;
constexpr std::uint8_t kProcessIdIdentifier = 0x22;
constexpr std::uint8_t kPrinterIdHeader = 0x5F;
constexpr std::size_t kMaxBlock = 256;

constexpr bool is_id_byte(std::uint8_t b) {
  return b >= 0x20 && b <= 0x7E;
}
constexpr bool is_block_byte(std::uint8_t b) {
  return b >= 0x1F && b <= 0x7E;
}

}  // namespace

std::array<std::uint8_t, 3> status_request(StatusQuery query) {
  return {kDle, kEot, static_cast<std::uint8_t>(query)};
}

std::array<std::uint8_t, 9> status_round_request() {
  std::array<std::uint8_t, 9> out{};
  for (std::size_t i = 0; i < kStatusRound.size(); ++i) {
    const auto one = status_request(kStatusRound[i]);
    std::copy(one.begin(), one.end(), out.begin() + static_cast<std::ptrdiff_t>(3 * i));
  }
  return out;
}

std::array<std::uint8_t, 3> automatic_status_request(std::uint8_t items) {
  return {kGs, 0x61, items};
}

std::optional<ProcessId> ProcessId::of(std::string_view text) {
  if (text.size() != 4) return std::nullopt;
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[i] = static_cast<std::uint8_t>(text[i]);
    if (!is_id_byte(bytes[i])) return std::nullopt;
  }
  return ProcessId(bytes);
}

ProcessId ProcessId::from_number(std::uint32_t number) {
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 4; i-- > 0;) {
    bytes[i] = static_cast<std::uint8_t>(0x20 + number % 95);
    number /= 95;
  }
  return ProcessId(bytes);
}

std::array<std::uint8_t, 11> process_id_request(const ProcessId& id) {
  const auto& d = id.bytes();
  return {kGs, 0x28, 0x48, 0x06, 0x00, 0x30, 0x30, d[0], d[1], d[2], d[3]};
}

bool ReplyReader::expect(StatusQuery query) {
  if (!in_step_ || queries_.size() >= kMaxWaiting) return false;
  queries_.push_back(query);
  return true;
}

bool ReplyReader::expect_round() {
  if (!in_step_ || queries_.size() + kStatusRound.size() > kMaxWaiting) return false;
  for (const StatusQuery query : kStatusRound) queries_.push_back(query);
  return true;
}

bool ReplyReader::expect(const ProcessId& id) {
  if (ids_.size() >= kMaxWaiting) return false;
  ids_.push_back(id);
  return true;
}

void ReplyReader::give_up_status() {
  in_step_ = false;
  queries_.clear();
}

void ReplyReader::feed(std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t b : bytes) take(b);
}

std::optional<PrinterReply> ReplyReader::next() {
  if (replies_.empty()) return std::nullopt;
  PrinterReply reply = replies_.front();
  replies_.pop_front();
  return reply;
}

void ReplyReader::status_byte(std::uint8_t byte) {
  if (!in_step_ || queries_.empty()) {
    ++dropped_.unasked_status;
    return;
  }
  replies_.push_back(StatusByte{queries_.front(), byte});
  queries_.pop_front();
}

void ReplyReader::drop_frame() {
  dropped_.garbage += partial_size_;
  partial_size_ = 0;
  frame_ = Frame::none;
}

void ReplyReader::start(std::uint8_t byte) {
  if (is_status_byte(byte)) {
    status_byte(byte);
  } else if (is_automatic_first(byte)) {
    frame_ = Frame::automatic;
    partial_[0] = byte;
    partial_size_ = 1;
  } else if (byte == kBlockHeader) {
    frame_ = Frame::process_id;
    partial_[0] = byte;
    partial_size_ = 1;
  } else if (byte == kPrinterIdHeader) {
    frame_ = Frame::block;
    block_skipped_ = 1;
    ++dropped_.garbage;
  } else {
    ++dropped_.garbage;
  }
}

void ReplyReader::take(std::uint8_t byte) {
  if (byte == kXon || byte == kXoff) return;  // flow control, never a reply's byte
  switch (frame_) {
    case Frame::none:
      start(byte);
      return;

    case Frame::automatic:
      if (is_status_byte(byte)) {  // a real-time answer sent in between
        status_byte(byte);
        return;
      }
      if (!is_automatic_rest(byte)) {
        drop_frame();
        start(byte);
        return;
      }
      partial_[partial_size_++] = byte;
      if (partial_size_ == 4) {
        replies_.push_back(AutomaticStatus{{partial_[0], partial_[1], partial_[2], partial_[3]}});
        partial_size_ = 0;
        frame_ = Frame::none;
      }
      return;

    case Frame::process_id:
      if (partial_size_ == 1 && byte != kProcessIdIdentifier) {
        if (is_block_byte(byte)) {  // another request's block answer: skip to its NUL
          dropped_.garbage += partial_size_ + 1;
          partial_size_ = 0;
          frame_ = Frame::block;
          block_skipped_ = 2;
          return;
        }
        drop_frame();
        start(byte);
        return;
      }
      if (partial_size_ == 1) {
        partial_[partial_size_++] = byte;
        return;
      }
      if (partial_size_ < 6) {
        if (!is_id_byte(byte)) {
          drop_frame();
          start(byte);
          return;
        }
        partial_[partial_size_++] = byte;
        return;
      }
      if (byte != 0x00) {
        drop_frame();
        start(byte);
        return;
      }
      {
        const auto id =
            ProcessId::of(std::string_view(reinterpret_cast<const char*>(&partial_[2]), 4));
        partial_size_ = 0;
        frame_ = Frame::none;
        const auto waiting = std::find(ids_.begin(), ids_.end(), *id);
        if (waiting == ids_.end()) {
          ++dropped_.stale_process_ids;
          return;
        }
        ids_.erase(waiting);
        replies_.push_back(ProcessDone{*id});
      }
      return;

    case Frame::block:
      if (byte == 0x00) {
        ++dropped_.garbage;
        frame_ = Frame::none;
        return;
      }
      if (is_block_byte(byte) && block_skipped_ < kMaxBlock) {
        ++block_skipped_;
        ++dropped_.garbage;
        return;
      }
      frame_ = Frame::none;
      start(byte);
      return;
  }
}

bool StatusRound::take(const StatusByte& reply) {
  std::optional<std::uint8_t>* slot = nullptr;
  switch (reply.query) {
    case StatusQuery::printer:
      slot = &printer;
      break;
    case StatusQuery::offline_cause:
      slot = &offline_cause;
      break;
    case StatusQuery::paper_sensor:
      slot = &paper_sensor;
      break;
  }
  if (slot == nullptr || slot->has_value()) return false;
  *slot = reply.value;
  return true;
}

std::string_view paper_word(PaperLevel level) {
  switch (level) {
    case PaperLevel::ok:
      return "ok";
    case PaperLevel::near_end:
      return "near_end";
    case PaperLevel::out:
      return "out";
  }
  return "ok";
}

namespace {

bool drawer_open(bool pin_high, DrawerSignal drawer) {
  return drawer == DrawerSignal::open_when_high ? pin_high : !pin_high;
}

}  // namespace

Sensors sensors_of(std::uint8_t printer, std::uint8_t offline_cause, std::uint8_t paper_sensor,
                   DrawerSignal drawer) {
  Sensors s;
  s.drawer_open = drawer_open((printer & 0x04) != 0, drawer);
  s.online = (printer & 0x08) == 0;
  s.cover_open = (offline_cause & 0x04) != 0;
  s.error = (offline_cause & 0x40) != 0;
  if ((paper_sensor & 0x60) != 0 || (offline_cause & 0x20) != 0) {
    s.paper = PaperLevel::out;
  } else if ((paper_sensor & 0x0C) != 0) {
    s.paper = PaperLevel::near_end;
  }
  return s;
}

std::optional<Sensors> sensors_of(const StatusRound& round, DrawerSignal drawer) {
  if (!round.complete()) return std::nullopt;
  return sensors_of(*round.printer, *round.offline_cause, *round.paper_sensor, drawer);
}

Sensors sensors_of(const AutomaticStatus& status, DrawerSignal drawer) {
  const auto& b = status.bytes;
  Sensors s;
  s.drawer_open = drawer_open((b[0] & 0x04) != 0, drawer);
  s.online = (b[0] & 0x08) == 0;
  s.cover_open = (b[0] & 0x20) != 0;
  s.error = (b[1] & 0x6C) != 0;
  if ((b[2] & 0x0C) != 0) {
    s.paper = PaperLevel::out;
  } else if ((b[2] & 0x03) != 0) {
    s.paper = PaperLevel::near_end;
  }
  return s;
}

PrinterSensors printer_sensors(const Sensors& sensors) {
  PrinterSensors out;
  out.source = "printer";
  out.paper = paper_word(sensors.paper);
  out.cover = sensors.cover_open ? "open" : "closed";
  out.drawer = sensors.drawer_open ? "open" : "closed";
  out.online = sensors.online;
  return out;
}

std::optional<Code> stop_code(const Sensors& sensors) {
  if (sensors.cover_open) return Code::cover_open;
  if (sensors.paper == PaperLevel::out) return Code::paper_out;
  if (sensors.error) return Code::printer_error;
  if (!sensors.online) return Code::printer_offline;
  return std::nullopt;
}

}  // namespace tevara::escpos
