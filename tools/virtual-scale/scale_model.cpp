#include "scale_model.h"

#include <charconv>
#include <cstdlib>

namespace tevara::virtual_scale {

std::optional<Protocol> protocol_named(std::string_view name) {
  if (name == "toledo") return Protocol::toledo;
  if (name == "continuous") return Protocol::continuous;
  if (name == "mt-sics") return Protocol::sics;
  if (name == "raw") return Protocol::raw;
  return std::nullopt;
}

std::optional<Amount> parse_amount(std::string_view text) {
  Amount amount;
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const auto dot = text.find('.');
  std::string digits(text.substr(0, dot));
  amount.decimals = 0;
  if (dot != std::string_view::npos) {
    digits += text.substr(dot + 1);
    amount.decimals = static_cast<int>(text.size() - dot - 1);
  }
  if (digits.empty() || digits.size() > 15) return std::nullopt;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), amount.count);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (negative) amount.count = -amount.count;
  return amount;
}

std::string amount_text(Amount amount) {
  std::string digits = std::to_string(std::llabs(amount.count));
  if (amount.decimals > 0) {
    while (static_cast<int>(digits.size()) <= amount.decimals) digits.insert(0, "0");
    digits.insert(digits.size() - amount.decimals, ".");
  }
  return (amount.count < 0 ? "-" : "") + digits;
}

namespace {

std::string pad_left(std::string text, std::size_t width, char with = ' ') {
  if (text.size() < width) text.insert(0, width - text.size(), with);
  return text;
}

}  // namespace

void ScaleModel::set_load(Amount load, bool stable) {
  load_ = load;
  stable_ = stable;
}

Amount ScaleModel::shown() const {
  return Amount{load_.count - zero_offset_ - tare_, load_.decimals};
}

std::string ScaleModel::toledo_status(int extra_bits) const {
  int bits = 0x60 | extra_bits;  // bits 5 and 6 are always set
  if (!stable_) bits |= 0x01;
  if (condition_ == Condition::over) bits |= 0x02;
  if (condition_ == Condition::under || shown().count < 0) bits |= 0x04;
  return std::string("\x02?") + static_cast<char>(bits) + "\r";
}

std::string ScaleModel::weight_frame(Amount amount, bool stable) const {
  const std::string text = amount_text(amount);
  switch (protocol_) {
    case Protocol::toledo:
      // Five digits and the decimal point, leading zeros.
      return "\x02" + pad_left(text, 6, '0') + "\r";
    case Protocol::continuous: {
      const std::string digits = amount.count < 0 ? text.substr(1) : text;
      return std::string(stable ? "ST," : "US,") + (tare_ != 0 ? "NT," : "GS,") +
             (amount.count < 0 ? "-" : "+") + pad_left(digits, 7) + unit_ + "\r\n";
    }
    case Protocol::sics:
      return std::string(stable ? "S S " : "S D ") + pad_left(text, 10) + " " + unit_ + "\r\n";
    case Protocol::raw:
      return {};
  }
  return {};
}

std::string ScaleModel::frame_of(Amount amount) const {
  return weight_frame(amount, true);
}

std::string ScaleModel::frame() const {
  if (protocol_ != Protocol::continuous) return {};
  if (condition_ == Condition::over) return "OL,GS,+  0.000" + unit_ + "\r\n";
  return weight_frame(shown(), stable_);
}

std::string ScaleModel::answer(std::string_view request) {
  switch (protocol_) {
    case Protocol::toledo:
      if (request == "W") {
        if (!stable_ || condition_ != Condition::none || shown().count < 0) return toledo_status(0);
        return weight_frame(shown(), true);
      }
      if (request == "Z") {
        // Zeroes only at rest within range; the status record says how it went.
        if (stable_ && condition_ == Condition::none) {
          zero_offset_ = load_.count - tare_;
          return toledo_status(0x10);  // center of zero
        }
        return toledo_status(0x08);  // outside zero capture range
      }
      return {};
    case Protocol::sics:
      if (request == "SI") {
        if (condition_ == Condition::over) return "S +\r\n";
        if (condition_ == Condition::under) return "S -\r\n";
        return weight_frame(shown(), stable_);
      }
      if (request == "S") {
        if (condition_ == Condition::over) return "S +\r\n";
        if (condition_ == Condition::under) return "S -\r\n";
        return stable_ ? weight_frame(shown(), true) : "S I\r\n";
      }
      if (request == "Z") {
        if (!stable_) return "Z I\r\n";
        if (condition_ == Condition::over) return "Z +\r\n";
        if (condition_ == Condition::under) return "Z -\r\n";
        zero_offset_ = load_.count;
        tare_ = 0;
        return "Z A\r\n";
      }
      if (request == "T") {
        if (!stable_) return "T I\r\n";
        if (condition_ == Condition::over) return "T +\r\n";
        if (condition_ == Condition::under) return "T -\r\n";
        tare_ = load_.count - zero_offset_;
        return "T S " + pad_left(amount_text(Amount{tare_, load_.decimals}), 10) + " " + unit_ +
               "\r\n";
      }
      return "ES\r\n";
    case Protocol::continuous:
    case Protocol::raw:
      return {};
  }
  return {};
}

}  // namespace tevara::virtual_scale
