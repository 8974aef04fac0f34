// The body of a POST /pole, any bytes: the answer is its lines or
// bad_request; lines are at most the rows a display can have, each valid
// UTF-8, and written back as {"lines":[...]} they read the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "devices/pole_routes.h"
#include "fuzz_check.h"
#include "lib/url/encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tevara::devices;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto lines = read_pole_lines(body);
  if (!lines) {
    check(lines.code() == tevara::Code::bad_request, "the code");
    return 0;
  }
  check(lines->size() <= static_cast<std::size_t>(kMaxPoleRows), "at most the rows");
  for (const std::string& line : *lines) check(tevara::url::is_well_formed_utf8(line), "UTF-8");
  const std::string again = nlohmann::json{{"lines", *lines}}.dump();
  auto reread = read_pole_lines(again);
  check(reread.ok() && *reread == *lines, "written back, the same lines");
  return 0;
}
