// The simulated scale's weighing and how it speaks each protocol: what it
// shows (a weight as its display has it, stability, an error), what it
// sends for a request or on its own, and how zero and tare change it. The
// frames are made here from each protocol's manual, apart from the
// shell's own parsers, so that a reading shows the shell and the scale
// agree rather than one piece of code with itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tevara::virtual_scale {

enum class Protocol {
  toledo,      // W -> STX weight CR, or STX ? status CR; Z zeroes
  continuous,  // ST,GS,+  1.234kg lines on its own
  sics,        // MT-SICS: SI, Z, T
  raw,         // no protocol: bytes only (the serial link's tests)
};
std::optional<Protocol> protocol_named(std::string_view name);

enum class Condition { none, over, under };

// A weight as a count of the display's last digit: 1.234 is {1234, 3}.
struct Amount {
  std::int64_t count = 0;
  int decimals = 3;
};
std::optional<Amount> parse_amount(std::string_view text);
std::string amount_text(Amount amount);  // "1.234", "-0.020"

class ScaleModel {
 public:
  explicit ScaleModel(Protocol protocol) : protocol_(protocol) {}

  Protocol protocol() const { return protocol_; }

  // The load on the platter (gross), stable or moving.
  void set_load(Amount load, bool stable);
  Amount load() const { return load_; }
  bool stable() const { return stable_; }
  void set_condition(Condition condition) { condition_ = condition; }
  void set_unit(std::string unit) { unit_ = std::move(unit); }
  // The weight the display shows: the load less the zero offset and tare.
  Amount shown() const;

  // Its answer to one request of the host (for toledo one byte, for sics
  // one line without CR LF); empty for none.
  std::string answer(std::string_view request);
  // What a continuous scale sends on its own, once per period.
  std::string frame() const;
  // A weight frame of the protocol for `amount`, stable: for old bytes left
  // on the line.
  std::string frame_of(Amount amount) const;

 private:
  std::string weight_frame(Amount amount, bool stable) const;
  std::string toledo_status(int extra_bits) const;

  Protocol protocol_;
  Amount load_{0, 3};
  bool stable_ = true;
  Condition condition_ = Condition::none;
  std::string unit_ = "kg";
  std::int64_t zero_offset_ = 0;  // in the load's last digit
  std::int64_t tare_ = 0;
};

}  // namespace tevara::virtual_scale
