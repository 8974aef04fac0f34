// The idempotency keys as they are kept across runs: one JSON document with
// every key, the fingerprint of its request and its job once known, and the
// time a damaged journal was found and set aside, while that is not mended.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tevara::spooler {

struct JournalEntry {
  std::string key;
  std::string request;                 // the request's fingerprint
  std::optional<std::string> printer;  // the printer asked for (none: the default)
  std::string queue;                   // the queue the job went to, once known
  std::uint32_t job = 0;               // 0: not known (being sent, or the answer was lost)
  // A job sent to one of the shop's own devices (whose name is `queue`):
  // "sending", "sent", "completed" or "interrupted". Empty: a spooler's job.
  std::string state;
  std::chrono::system_clock::time_point since;
  std::optional<std::chrono::system_clock::time_point> ended;  // when its job was seen to end
  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

// The longest printer name a keyed order journals, in bytes of UTF-8. No
// system names a printer this long (CUPS: 127 bytes; Windows: 220
// characters; the shop's own printers: 64 characters), so a longer name is
// no printer's.
inline constexpr std::size_t kMaxJournalledName = 1024;

// The most bytes one entry takes as the journal writes it: the key (64
// characters, each at most 2 when escaped), the fingerprint, two times, a
// job number, a state word and the member names, with the printer asked for
// and the queue each at most kMaxJournalledName bytes that may all be
// control characters (6 bytes each, \u00XX).
inline constexpr std::size_t kMaxEntryBytes = 384 + 2 * 6 * kMaxJournalledName;

// The most bytes of a journal of `capacity` keys: the bound it is read up
// to; anything longer is not a journal the shell wrote.
constexpr std::size_t max_journal_bytes(std::size_t capacity) {
  return 64 + capacity * kMaxEntryBytes;
}

// Of two keys, whether `a` goes before `b` when keys must make room: those
// whose job has ended first, then the oldest.
bool goes_first(const JournalEntry& a, const JournalEntry& b);

using JournalTime = std::chrono::system_clock::time_point;

std::string serialize_journal(const std::vector<JournalEntry>& entries,
                              std::optional<JournalTime> damaged = std::nullopt);

// A journal as read: its usable entries (at most `keep`, those that making
// room would keep; a key written twice counts once), the time it says a
// damaged journal was found, and `fault`, empty for a whole document of
// usable entries, else what is wrong with it. A document cut short keeps the
// entries before the cut; a document that is not one keeps none.
struct JournalRead {
  std::vector<JournalEntry> entries;
  std::optional<JournalTime> damaged;
  std::string fault;
  std::size_t dropped = 0;  // usable entries left out for want of room
};
JournalRead read_journal(std::string_view text, std::size_t keep = SIZE_MAX);

// The usable entries of a journal (read_journal's, without limit).
std::vector<JournalEntry> parse_journal(std::string_view text);

}  // namespace tevara::spooler
