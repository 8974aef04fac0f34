// The scales' frame parsers on any bytes: the first byte picks a protocol
// (or, with its high bit set, the weigh request's query values, split at
// '&'), the rest is the line. Every frame cut is at most the protocol's
// length; every weight read agrees with its own text, its unit is one the
// parser knows, its grams are whole and its milligrams are its grams'; a
// frame reads the same every time.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "devices/scale.h"
#include "devices/scale_protocols.h"

namespace {

using namespace tevara::devices;

[[noreturn]] void broken(const char* what, std::string_view frame) {
  std::fprintf(stderr, "broken: %s: [%.*s]\n", what, static_cast<int>(frame.size()), frame.data());
  std::abort();
}

void check_weight(const Weight& weight, std::string_view frame) {
  // The text is the count with its decimals, a sign only below zero.
  std::string digits;
  bool negative = false;
  int decimals = -1;
  for (char c : weight.text) {
    if (c == '-' && digits.empty() && !negative) {
      negative = true;
    } else if (c == '.' && decimals < 0) {
      decimals = 0;
    } else if (c >= '0' && c <= '9') {
      digits += c;
      if (decimals >= 0) ++decimals;
    } else {
      broken("a character of the weight's text", frame);
    }
  }
  std::int64_t count = 0;
  for (char c : digits) count = count * 10 + (c - '0');
  if (negative) count = -count;
  if (count != weight.count || std::max(decimals, 0) != weight.decimals)
    broken("the weight's count is not its text", frame);
  if (negative && weight.count == 0) broken("a minus sign on zero", frame);
  if (weight.unit != "kg" && weight.unit != "g" && weight.unit != "lb" && weight.unit != "oz")
    broken("a unit", frame);
  const auto grams = whole_grams(weight);
  const auto milligrams = whole_milligrams(weight);
  if (grams && (!milligrams || *milligrams != *grams * 1000)) broken("grams and milligrams", frame);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 0x80) {
    // The query values of GET /scale.
    const auto first = line.find('&');
    const auto second = first == std::string_view::npos ? first : line.find('&', first + 1);
    const std::string_view stable = line.substr(0, first);
    const std::string_view wait = first == std::string_view::npos
                                      ? std::string_view()
                                      : line.substr(first + 1, second - first - 1);
    const std::string_view since =
        second == std::string_view::npos ? std::string_view() : line.substr(second + 1);
    const auto request = read_weigh_request(stable, wait, since);
    if (request &&
        (request->wait.count() > 60 || !request->since || reading_name(*request->since) != since))
      broken("a weigh request", line);
    return 0;
  }
  const auto protocols = scale_protocols();
  const ScaleProtocol& protocol = protocols[data[0] % protocols.size()];
  FrameCutter cutter(protocol);
  if (data[0] & 0x40) cutter.resync();
  cutter.feed(line, [&](std::string_view bytes) {
    if (bytes.size() > protocol.max_frame) broken("a frame longer than the protocol's", bytes);
    const auto frame = parse_frame(protocol, bytes);
    if (!frame) return;
    if (parse_frame(protocol, bytes) != frame) broken("a frame read twice differently", bytes);
    if (frame->weight) {
      if (frame->condition != ScaleCondition::none) broken("a weight with a condition", bytes);
      check_weight(*frame->weight, bytes);
    }
  });
  return 0;
}
