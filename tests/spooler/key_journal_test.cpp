// The journal's reader on texts of every kind: what it keeps of each and
// what it says is wrong. The fuzzer's findings are cases here.
#include "spooler/key_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tevara::spooler {
namespace {

using std::chrono::milliseconds;

const std::string kWhole =
    R"({"keys":[{"key":"a","request":"r","since":1000,"printer":"Receipt","job":7,"queue":"Receipt"},)"
    R"({"key":"b","request":"r","since":2000,"printer":null,"job":2147483648,"queue":"Kitchen",)"
    R"("state":"sent","ended":2500}],"damaged":3000})";

std::vector<std::string> keys_of(const JournalRead& read) {
  std::vector<std::string> keys;
  for (const JournalEntry& e : read.entries) keys.push_back(e.key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(KeyJournal, WhatIsKeptOfEachText) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> keys;
    bool whole;
  };
  const Case cases[] = {
      {"whole", kWhole, {"a", "b"}, true},
      {"cut after its first entry", kWhole.substr(0, kWhole.find("{\"key\":\"b\"")), {"a"}, false},
      {"cut in its first entry", kWhole.substr(0, 30), {}, false},
      {"an entry without its request",
       R"({"keys":[{"key":"a","since":1,"printer":null}]})",
       {},
       false},
      {"a state without a job",
       R"({"keys":[{"key":"a","request":"","since":1,"printer":null,)"
       R"("state":"sent"}]})",
       {},
       false},
      {"a time past the clock (a fuzzer's finding)",
       R"({"keys":[{"key":"a","request":"","since":1,"printer":null,"ended":17000000000000}]})",
       {},
       false},
      {"a time past 64 bits",
       R"({"keys":[{"key":"a","request":"","since":18446744073709551615,)"
       R"("printer":null}]})",
       {},
       false},
      {"a member named twice",
       R"({"keys":[{"key":"a","key":"b","request":"","since":1,)"
       R"("printer":null}]})",
       {},
       false},
      {"a byte-order mark", "\xEF\xBB\xBF" + kWhole, {}, false},
      {"a NUL byte after it", kWhole + std::string(1, '\0'), {"a", "b"}, false},
      {"no keys", R"({"damaged":1})", {}, false},
      {"an array", "[]", {}, false},
      {"members it does not know, at any depth",
       R"({"keys":[],"later":{"keys":[{"key":"x"}],"deep":[[{}]]}})",
       {},
       true},
      {"an entry that is an array or a number", R"({"keys":[[1],7]})", {}, false},
  };
  for (const Case& c : cases) {
    const JournalRead read = read_journal(c.text);
    EXPECT_EQ(keys_of(read), c.keys) << c.what;
    EXPECT_EQ(read.fault.empty(), c.whole) << c.what << ": " << read.fault;
  }
  const JournalRead read = read_journal(kWhole);
  EXPECT_EQ(read.damaged, JournalTime(milliseconds(3000)));
  EXPECT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(serialize_journal(read.entries, read.damaged).size(), kWhole.size());
}

// Room is made as it is in the service: ended jobs' keys first, then the
// oldest; a key written twice counts once, the one kept longest.
TEST(KeyJournal, ReadingKeepsWhatMakingRoomKeeps) {
  const std::string text = R"({"keys":[{"key":"old","request":"","since":1,"printer":null},)"
                           R"({"key":"ended","request":"","since":9,"printer":null,"ended":10},)"
                           R"({"key":"new","request":"","since":5,"printer":null},)"
                           R"({"key":"twice","request":"1","since":2,"printer":null},)"
                           R"({"key":"twice","request":"2","since":8,"printer":null}]})";
  const JournalRead read = read_journal(text, 3);
  EXPECT_EQ(keys_of(read), (std::vector<std::string>{"new", "old", "twice"}));
  EXPECT_EQ(read.dropped, 2u);
  for (const JournalEntry& e : read.entries) {
    if (e.key == "twice") {
      EXPECT_EQ(e.request, "2");
    }
  }
}

// The longest entry the shell writes fits the bound each entry is given.
TEST(KeyJournal, TheLongestEntryFitsItsBound) {
  JournalEntry e;
  e.key = std::string(64, '"');
  e.request = std::string(64, 'f');
  e.printer = std::string(kMaxJournalledName, '\x01');
  e.queue = std::string(kMaxJournalledName, '\x01');
  e.job = UINT32_MAX;
  e.state = "interrupted";
  e.since = JournalTime(milliseconds(-9'000'000'000'000));
  e.ended = e.since;
  const std::string one = serialize_journal({e}, e.since);
  EXPECT_LE(one.size(), max_journal_bytes(1));
  EXPECT_GT(one.size(), kMaxEntryBytes / 2);
  EXPECT_EQ(read_journal(one).entries.at(0), e);
}

}  // namespace
}  // namespace tevara::spooler
