// What outside input becomes in the log: a page's printer name, a refused
// request's Origin and Host, an address, a run record left by another run.
// The first byte splits the input into a hidden text (used when it is hex
// digits, as the shell's token is) and the text of a line;
// the line is one line of valid UTF-8 (no control character, no line or
// paragraph separator), at most kMaxLogText bytes, never holding the hidden
// text, and cleaning it again changes nothing. A run record's start time is a
// log time or "an unknown time".
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/event_log.h"
#include "lib/support.h"
#include "lib/utf16.h"

namespace {

[[noreturn]] void broken(const char* what, const std::string& line) {
  std::fprintf(stderr, "broken: %s: %s\n", what, line.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = size == 0 ? 0 : std::min<std::size_t>(data[0] % 40, size - 1);
  const std::string hidden(input.substr(size == 0 ? 0 : 1, split));
  const std::string_view text = input.substr(std::min(size, split + 1));
  std::vector<std::string> secrets;
  // A hidden text as the shell has one, the token: hex digits, long enough
  // not to be everywhere.
  const bool hex = std::all_of(hidden.begin(), hidden.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  if (hidden.size() >= 8 && hex) secrets.push_back(hidden);
  const std::string line = tevara::log_text(text, secrets);
  if (line.size() > tevara::kMaxLogText) broken("too long", line);
  if (tevara::utf16_to_utf8(tevara::utf8_to_utf16(line)) != line) broken("not UTF-8", line);
  for (char16_t c : tevara::utf8_to_utf16(line)) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
      broken("a character that breaks the line", line);
    }
  }
  if (!secrets.empty() && line.find(hidden) != std::string::npos) broken("the hidden text", line);
  if (tevara::log_text(line, secrets) != line) broken("cleaned twice differs", line);
  const std::string started = tevara::run_record_started(text);
  if (started != "an unknown time" && (started.size() < 20 || started.back() != 'Z')) {
    broken("a start time that is no log time", started);
  }
  (void)tevara::run_record_process(text);
  (void)tevara::address_for_log(text);
  return 0;
}
