// The idempotency keys as they are kept across runs: one JSON document with
// every key, the fingerprint of its request and its job once known.
#pragma once

#include <chrono>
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

std::string serialize_journal(const std::vector<JournalEntry>& entries);

// The entries of a journal; an unreadable text gives none, an unusable
// entry is left out.
std::vector<JournalEntry> parse_journal(std::string_view text);

}  // namespace tevara::spooler
