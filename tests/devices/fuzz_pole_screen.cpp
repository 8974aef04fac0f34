// The simulated pole display's decoder with any bytes, in pieces of any
// size, on screens of any size of both command sets: never a cell outside
// the screen, never a crash, and the same screen however the bytes are cut.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "fuzz_check.h"
#include "pole_screen.h"

namespace {

using tevara::virtual_pole::CommandSet;
using tevara::virtual_pole::PoleScreen;
using tevara::virtual_pole::ScreenSettings;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  ScreenSettings settings;
  settings.commands = (data[0] & 1) ? CommandSet::cd5220 : CommandSet::escpos;
  settings.through_printer = (data[0] & 2) != 0;
  settings.rows = 1 + (data[0] >> 2) % 4;
  settings.columns = 1 + data[1] % 40;
  settings.code_table = 37;
  const std::span<const std::uint8_t> bytes(data + 2, size - 2);

  PoleScreen whole(settings);
  whole.feed(bytes);
  PoleScreen pieces(settings);
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t n = 1 + bytes[at] % 7;
    const std::size_t take = n < bytes.size() - at ? n : bytes.size() - at;
    pieces.feed(bytes.subspan(at, take));
    at += take;
  }
  for (int r = 0; r < settings.rows; ++r)
    for (int c = 0; c < settings.columns; ++c)
      check(whole.cell(r, c) == pieces.cell(r, c), "the same screen in pieces");
  check(whole.printer_bytes() == pieces.printer_bytes(), "the same printer bytes");
  return 0;
}
