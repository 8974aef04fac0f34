// The reader of a printer's replies with any bytes. The first byte says how
// many status requests of kStatusRound (in turn, low nibble) and how many
// process ids (high nibble, ids 0, 1, ...) the caller waits for; the rest is
// what the printer sends. The reader never takes a real-time byte nobody
// asked for, answers the requests in the order sent, yields a process id only
// once and only when waited for, and reads the same replies and drops the
// same bytes however the stream is cut into pieces.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <variant>
#include <vector>

#include "escpos/printer_status.h"
#include "fuzz_check.h"

namespace {

using namespace tevara::escpos;

struct Setup {
  std::size_t queries;
  std::size_t ids;
};

ReplyReader make(const Setup& setup) {
  ReplyReader reader;
  for (std::size_t i = 0; i < setup.queries; ++i)
    check(reader.expect(kStatusRound[i % kStatusRound.size()]), "a request within the bound");
  for (std::size_t i = 0; i < setup.ids; ++i)
    check(reader.expect(ProcessId::from_number(static_cast<std::uint32_t>(i))),
          "an id within the bound");
  return reader;
}

std::vector<PrinterReply> drain(ReplyReader& reader) {
  std::vector<PrinterReply> out;
  while (auto reply = reader.next()) out.push_back(*reply);
  return out;
}

bool same_dropped(const ReplyReader& a, const ReplyReader& b) {
  return a.dropped().garbage == b.dropped().garbage &&
         a.dropped().unasked_status == b.dropped().unasked_status &&
         a.dropped().stale_process_ids == b.dropped().stale_process_ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const Setup setup{static_cast<std::size_t>(data[0] & 0x0F),
                    static_cast<std::size_t>(data[0] >> 4)};
  const std::span<const std::uint8_t> stream(data + 1, size - 1);

  ReplyReader whole = make(setup);
  whole.feed(stream);
  const std::vector<PrinterReply> replies = drain(whole);

  std::size_t status = 0;
  std::vector<bool> done(setup.ids, false);
  for (const PrinterReply& reply : replies) {
    if (const auto* s = std::get_if<StatusByte>(&reply)) {
      check(status < setup.queries, "no more status bytes than requests");
      check(s->query == kStatusRound[status % kStatusRound.size()], "answers in request order");
      check((s->value & 0x93) == 0x12, "a status byte has the fixed bits");
      ++status;
    } else if (const auto* p = std::get_if<ProcessDone>(&reply)) {
      bool found = false;
      for (std::size_t i = 0; i < setup.ids; ++i) {
        if (p->id == ProcessId::from_number(static_cast<std::uint32_t>(i))) {
          check(!done[i], "an id answered once");
          done[i] = found = true;
        }
      }
      check(found, "only ids waited for");
    } else {
      const auto& a = std::get<AutomaticStatus>(reply).bytes;
      check((a[0] & 0x93) == 0x10, "automatic status's first byte");
      for (std::size_t i = 1; i < 4; ++i) check((a[i] & 0x90) == 0, "automatic status's rest");
    }
  }
  check(whole.status_waiting() == setup.queries - status, "what is still waited for");

  // One byte at a time, and cut at a point the stream chooses.
  ReplyReader bytewise = make(setup);
  for (const std::uint8_t b : stream) bytewise.feed(std::span(&b, 1));
  check(drain(bytewise) == replies, "the same replies byte by byte");
  check(same_dropped(bytewise, whole), "the same bytes dropped byte by byte");

  const std::size_t cut = stream.empty() ? 0 : stream[0] % (stream.size() + 1);
  ReplyReader split = make(setup);
  split.feed(stream.first(cut));
  std::vector<PrinterReply> got = drain(split);
  split.feed(stream.subspan(cut));
  for (PrinterReply& r : drain(split)) got.push_back(r);
  check(got == replies, "the same replies in two pieces");
  check(same_dropped(split, whole), "the same bytes dropped in two pieces");
  return 0;
}
