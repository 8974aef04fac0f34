// Scale protocols as data: each protocol a row of one table (how frames are
// cut from the line, what is written to ask for a weight, to zero and to
// tare, how long the scale may take, and the rules that say what each frame
// means), read by one parser. Pure code: no clock, no port.
//
// A frame that no rule of its protocol reads exactly, to its last byte, is
// noise and never a weight.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tevara::devices {

// What a scale reports instead of a weight, or why it refused a command.
enum class ScaleCondition {
  none,
  motion,         // moving, no weight given
  over_capacity,  // over its range
  under_zero,     // under its range
  zero_range,     // zero refused: the load is outside the zero range
  busy,           // the command cannot be carried out now
  fault,          // the scale reports an error, or did not understand
};
// "motion", "over_capacity", "under_zero", "zero_range", "busy", "fault".
std::string_view condition_word(ScaleCondition condition);

// The request a frame answers.
enum class Answers { reading, zero, tare, any };

// What follows a rule's prefix, to the end of the frame.
enum class Rest {
  nothing,      // the frame is the prefix alone (spaces after it allowed)
  weight,       // a weight (below)
  status_byte,  // one status byte read through the protocol's status bits
  anything,     // whatever; the prefix says it all
};

struct FrameRule {
  std::string_view prefix;
  Rest rest = Rest::nothing;
  Answers answers = Answers::reading;
  bool stable = true;                               // of a weight
  ScaleCondition condition = ScaleCondition::none;  // of a frame without a weight
};

struct StatusBit {
  std::uint8_t mask;
  ScaleCondition condition;
};

struct ScaleProtocol {
  std::string_view name;
  // Framing: a frame starts after `start` (0: none, frames are lines) and
  // ends at `end`, which it does not include; a longer one is noise.
  char start = 0;
  std::string_view end;
  std::size_t max_frame = 64;
  // Written to the scale; empty: none (a continuous scale sends on its own;
  // a protocol without zero or tare).
  std::string_view read_request;
  std::string_view zero_request;
  std::string_view tare_request;
  // A request's answer, or the next frame of a continuous scale, comes
  // within this; a scale silent for longer is unavailable.
  std::chrono::milliseconds answer_within{1000};
  // A request still unanswered after this (its answer lost or cut short)
  // is sent again.
  std::chrono::milliseconds ask_again_after{300};
  // The pause between an answer and the next request.
  std::chrono::milliseconds poll_every{50};
  // The weight's unit when frames carry none.
  std::string_view unit;
  std::span<const FrameRule> rules;
  // A status byte: the bits it always has (after its parity bit is
  // dropped), then the bits that say a condition, in order.
  std::uint8_t status_always = 0;
  std::span<const StatusBit> status_bits;
};

// Every protocol, and one by its name (nullptr for none).
std::span<const ScaleProtocol> scale_protocols();
const ScaleProtocol* scale_protocol(std::string_view name);

// A weight as the scale sent it: its digits (sign, number) without padding,
// their value as a whole number of the last digit, and the unit.
struct Weight {
  std::string text;        // "1.234", "-0.020", "250"
  std::int64_t count = 0;  // 1234 for "1.234"
  int decimals = 0;        // 3 for "1.234"
  std::string unit;        // "kg", "g", "lb", "oz"
  friend bool operator==(const Weight&, const Weight&) = default;
};
// The weight in whole grams or milligrams, when it is a metric one that is
// exactly so (never rounded).
std::optional<std::int64_t> whole_grams(const Weight& weight);
std::optional<std::int64_t> whole_milligrams(const Weight& weight);

// One frame, read.
struct Frame {
  Answers answers = Answers::reading;
  std::optional<Weight> weight;
  bool stable = false;
  ScaleCondition condition = ScaleCondition::none;
  friend bool operator==(const Frame&, const Frame&) = default;
};

// A frame's bytes (without its start and end) read by the protocol's rules;
// nothing when none reads it exactly.
std::optional<Frame> parse_frame(const ScaleProtocol& protocol, std::string_view bytes);

// Cuts frames from the bytes of the line as they come. Bytes before a
// frame's start, a frame longer than the protocol allows and a line begun
// before the reader (after resync()) are dropped.
class FrameCutter {
 public:
  explicit FrameCutter(const ScaleProtocol& protocol) : protocol_(&protocol) {}

  // After an open or a purge: for line frames, what comes before the next
  // end may be the tail of a frame, and is dropped.
  void resync();

  // Calls on_frame(bytes) for each frame completed by `bytes`.
  template <class OnFrame>
  void feed(std::string_view bytes, OnFrame&& on_frame) {
    for (char c : bytes) {
      if (std::optional<std::string_view> frame = take(c)) on_frame(*frame);
    }
  }

 private:
  std::optional<std::string_view> take(char c);

  const ScaleProtocol* protocol_;
  std::string frame_;
  bool in_frame_ = false;  // a start was seen (framed protocols)
  bool dropping_ = false;  // until the next end (line protocols)
  std::string done_;       // the frame handed out last
};

}  // namespace tevara::devices
