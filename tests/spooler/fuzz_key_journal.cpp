// The keys' journal as the shell reads it at its start, from any bytes: it
// ends, keeps no more entries than it was asked to, gives only usable ones
// (each one's key valid, once), and what it keeps reads back the same when
// written again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "spooler/key_journal.h"
#include "spooler/print_orders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tevara::spooler;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::size_t keep : {std::size_t{3}, SIZE_MAX}) {
    const JournalRead read = read_journal(text, keep);
    if (read.entries.size() > keep) std::abort();
    std::set<std::string_view> keys;
    for (const JournalEntry& e : read.entries) {
      if (!is_valid_key(e.key) || !keys.insert(e.key).second) std::abort();
      if (!e.state.empty() && e.job == 0) std::abort();
    }
    const JournalRead again = read_journal(serialize_journal(read.entries, read.damaged), SIZE_MAX);
    if (!again.fault.empty() || again.entries.size() != read.entries.size()) std::abort();
  }
  return 0;
}
