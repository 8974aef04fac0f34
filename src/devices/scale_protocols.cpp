#include "devices/scale_protocols.h"

#include <algorithm>
#include <array>
#include <limits>

namespace tevara::devices {

namespace {

using std::chrono::milliseconds;

// Mettler Toledo's 8213/8217 demand protocol, spoken by many POS scales:
// "W" asks; the answer is STX, the weight (digits and a decimal point, no
// unit: the scale is set to kg) and CR, or, when there is no weight to give
// (moving, over or under its range), STX "?" and a status byte. "Z" zeroes;
// the scale answers with a status byte in every case. Status bits: 0
// motion, 1 over capacity, 2 under zero, 3 outside the zero range, 4 at the
// centre of zero; 5 and 6 are always set; 7 is parity.
constexpr FrameRule kToledoRules[] = {
    {"?", Rest::status_byte, Answers::any, true},
    {"", Rest::weight, Answers::reading, true},
};
// Motion first: a moving scale's range bits may be passing ones.
constexpr StatusBit kToledoStatus[] = {
    {0x01, ScaleCondition::motion},
    {0x02, ScaleCondition::over_capacity},
    {0x04, ScaleCondition::under_zero},
    {0x08, ScaleCondition::zero_range},
};

// The continuous output of many weighing indicators: a line on its own,
// several times a second: "ST" stable, "US" unstable or "OL" overload, then
// "GS" gross or "NT" net, then the signed weight and its unit
// ("ST,GS,+  1.234kg"). Nothing is written to the scale.
constexpr FrameRule kContinuousRules[] = {
    {"ST,GS,", Rest::weight, Answers::reading, true},
    {"ST,NT,", Rest::weight, Answers::reading, true},
    {"US,GS,", Rest::weight, Answers::reading, false},
    {"US,NT,", Rest::weight, Answers::reading, false},
    {"OL,", Rest::anything, Answers::reading, false, ScaleCondition::over_capacity},
};

// MT-SICS (Mettler Toledo's standard interface command set, level 0 and
// 1): "SI" the weight at once ("S S" stable or "S D" moving, the value and
// its unit; "S +" over, "S -" under the range, "S I" busy), "Z" zero ("Z A"
// done), "T" tare ("T S" and the tare weight); "I" busy, "+" and "-" out of
// range for each; "ES", "ET", "EL" errors.
constexpr FrameRule kSicsRules[] = {
    {"S S", Rest::weight, Answers::reading, true},
    {"S D", Rest::weight, Answers::reading, false},
    {"S +", Rest::nothing, Answers::reading, false, ScaleCondition::over_capacity},
    {"S -", Rest::nothing, Answers::reading, false, ScaleCondition::under_zero},
    {"S I", Rest::nothing, Answers::reading, false, ScaleCondition::busy},
    {"Z A", Rest::nothing, Answers::zero},
    {"Z I", Rest::nothing, Answers::zero, false, ScaleCondition::busy},
    {"Z +", Rest::nothing, Answers::zero, false, ScaleCondition::over_capacity},
    {"Z -", Rest::nothing, Answers::zero, false, ScaleCondition::under_zero},
    {"T S", Rest::weight, Answers::tare, true},
    {"T I", Rest::nothing, Answers::tare, false, ScaleCondition::busy},
    {"T +", Rest::nothing, Answers::tare, false, ScaleCondition::over_capacity},
    {"T -", Rest::nothing, Answers::tare, false, ScaleCondition::under_zero},
    {"ES", Rest::nothing, Answers::any, false, ScaleCondition::fault},
    {"ET", Rest::nothing, Answers::any, false, ScaleCondition::fault},
    {"EL", Rest::nothing, Answers::any, false, ScaleCondition::fault},
};

constexpr ScaleProtocol kProtocols[] = {
    {.name = "toledo",
     .start = '\x02',
     .end = "\r",
     .max_frame = 16,
     .read_request = "W",
     .zero_request = "Z",
     .tare_request = "",
     .answer_within = milliseconds(600),
     .ask_again_after = milliseconds(200),
     .poll_every = milliseconds(50),
     .unit = "kg",
     .rules = kToledoRules,
     .status_always = 0x60,
     .status_bits = kToledoStatus},
    {.name = "continuous",
     .start = 0,
     .end = "\r\n",
     .max_frame = 32,
     .read_request = "",
     .zero_request = "",
     .tare_request = "",
     .answer_within = milliseconds(1500),
     .ask_again_after = milliseconds(1500),
     .poll_every = milliseconds(0),
     .unit = "",
     .rules = kContinuousRules,
     .status_always = 0,
     .status_bits = {}},
    {.name = "mt-sics",
     .start = 0,
     .end = "\r\n",
     .max_frame = 40,
     .read_request = "SI\r\n",
     .zero_request = "Z\r\n",
     .tare_request = "T\r\n",
     .answer_within = milliseconds(1000),
     .ask_again_after = milliseconds(300),
     .poll_every = milliseconds(50),
     .unit = "",
     .rules = kSicsRules,
     .status_always = 0,
     .status_bits = {}},
};

constexpr std::string_view kUnits[] = {"kg", "g", "lb", "oz"};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

void skip_spaces(std::string_view& text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
}

// [spaces] [sign] [spaces] digits [. digits] [spaces] [unit] [spaces]
std::optional<Weight> parse_weight(const ScaleProtocol& protocol, std::string_view text) {
  skip_spaces(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
    skip_spaces(text);
  }
  std::string digits;
  int decimals = 0;
  bool point = false;
  while (!text.empty() && (is_digit(text.front()) || (text.front() == '.' && !point))) {
    if (text.front() == '.') {
      point = true;
    } else {
      digits += text.front();
      if (point) ++decimals;
    }
    text.remove_prefix(1);
  }
  // No scale shows more than 12 digits; so many make no value overflow.
  if (digits.empty() || (point && decimals == 0) || digits.size() > 12) return std::nullopt;
  skip_spaces(text);
  std::string unit;
  while (!text.empty() && ((text.front() >= 'a' && text.front() <= 'z') ||
                           (text.front() >= 'A' && text.front() <= 'Z'))) {
    unit += static_cast<char>(text.front() | 0x20);
    text.remove_prefix(1);
  }
  skip_spaces(text);
  if (!text.empty()) return std::nullopt;
  if (protocol.unit.empty()) {
    if (std::find(std::begin(kUnits), std::end(kUnits), unit) == std::end(kUnits))
      return std::nullopt;
  } else {
    if (!unit.empty()) return std::nullopt;
    unit = protocol.unit;
  }
  Weight weight;
  for (char c : digits) weight.count = weight.count * 10 + (c - '0');
  weight.decimals = decimals;
  weight.unit = std::move(unit);
  // The digits without the padding: no leading zeros but the one before
  // the point, a minus sign only for a weight below zero.
  std::string whole = digits.substr(0, digits.size() - decimals);
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
  if (whole.empty()) whole = "0";
  weight.text = (negative && weight.count != 0 ? "-" : "") + whole;
  if (decimals > 0) weight.text += "." + digits.substr(digits.size() - decimals);
  if (negative) weight.count = -weight.count;
  return weight;
}

constexpr std::int64_t kMaxScaled = std::numeric_limits<std::int64_t>::max();

std::optional<std::int64_t> scaled(const Weight& weight, int exponent) {
  // The weight as a whole number of 10^-exponent of its unit.
  if (weight.decimals > exponent) {
    std::int64_t divisor = 1;
    for (int i = 0; i < weight.decimals - exponent; ++i) divisor *= 10;
    if (weight.count % divisor != 0) return std::nullopt;
    return weight.count / divisor;
  }
  std::int64_t value = weight.count;
  for (int i = 0; i < exponent - weight.decimals; ++i) {
    if (value > kMaxScaled / 10 || value < -kMaxScaled / 10) return std::nullopt;
    value *= 10;
  }
  return value;
}

}  // namespace

std::string_view condition_word(ScaleCondition condition) {
  switch (condition) {
    case ScaleCondition::none:
      return "none";
    case ScaleCondition::motion:
      return "motion";
    case ScaleCondition::over_capacity:
      return "over_capacity";
    case ScaleCondition::under_zero:
      return "under_zero";
    case ScaleCondition::zero_range:
      return "zero_range";
    case ScaleCondition::busy:
      return "busy";
    case ScaleCondition::fault:
      return "fault";
  }
  return "fault";
}

std::span<const ScaleProtocol> scale_protocols() {
  return kProtocols;
}

const ScaleProtocol* scale_protocol(std::string_view name) {
  for (const ScaleProtocol& protocol : kProtocols) {
    if (protocol.name == name) return &protocol;
  }
  return nullptr;
}

std::optional<std::int64_t> whole_grams(const Weight& weight) {
  if (weight.unit == "kg") return scaled(weight, 3);
  if (weight.unit == "g") return scaled(weight, 0);
  return std::nullopt;
}

std::optional<std::int64_t> whole_milligrams(const Weight& weight) {
  if (weight.unit == "kg") return scaled(weight, 6);
  if (weight.unit == "g") return scaled(weight, 3);
  return std::nullopt;
}

std::optional<Frame> parse_frame(const ScaleProtocol& protocol, std::string_view bytes) {
  for (const FrameRule& rule : protocol.rules) {
    if (!bytes.starts_with(rule.prefix)) continue;
    std::string_view rest = bytes.substr(rule.prefix.size());
    Frame frame;
    frame.answers = rule.answers;
    frame.stable = rule.stable;
    frame.condition = rule.condition;
    switch (rule.rest) {
      case Rest::nothing:
        skip_spaces(rest);
        if (!rest.empty()) continue;
        return frame;
      case Rest::anything:
        return frame;
      case Rest::weight:
        frame.weight = parse_weight(protocol, rest);
        if (!frame.weight) continue;
        return frame;
      case Rest::status_byte: {
        if (rest.size() != 1) continue;
        const auto status = static_cast<std::uint8_t>(static_cast<unsigned char>(rest[0]) & 0x7f);
        if ((status & protocol.status_always) != protocol.status_always) continue;
        for (const StatusBit& bit : protocol.status_bits) {
          if (status & bit.mask) {
            frame.condition = bit.condition;
            break;
          }
        }
        if (frame.condition == ScaleCondition::motion) frame.stable = false;
        return frame;
      }
    }
  }
  return std::nullopt;
}

void FrameCutter::resync() {
  frame_.clear();
  in_frame_ = false;
  // A continuous scale's line may be cut in the middle; a polled one sends
  // only when asked, after the purge that precedes each request.
  dropping_ = protocol_->start == 0 && protocol_->read_request.empty();
}

std::optional<std::string_view> FrameCutter::take(char c) {
  const std::string_view end = protocol_->end;
  if (protocol_->start != 0) {
    if (c == protocol_->start) {
      frame_.clear();
      in_frame_ = true;
      return std::nullopt;
    }
    if (!in_frame_) return std::nullopt;
  }
  frame_ += c;
  if (frame_.size() >= end.size() && std::string_view(frame_).ends_with(end)) {
    frame_.resize(frame_.size() - end.size());
    done_.swap(frame_);
    frame_.clear();
    in_frame_ = false;
    if (dropping_ || done_.size() > protocol_->max_frame) {
      dropping_ = false;
      return std::nullopt;
    }
    return std::string_view(done_);
  }
  // Longer than any frame, end included, before its end: noise.
  if (frame_.size() >= protocol_->max_frame + end.size()) {
    // Noise: dropped, up to the next start or end (of which its last bytes
    // may be the beginning).
    frame_.erase(0, frame_.size() - (end.size() - 1));
    in_frame_ = false;
    if (protocol_->start == 0) dropping_ = true;
  }
  return std::nullopt;
}

}  // namespace tevara::devices
