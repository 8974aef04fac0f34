// Idempotency keys: one piece of work per key, its outcome for every repeat.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "spooler/key_store.h"

namespace tevara::spooler {
namespace {

using namespace std::chrono_literals;
using Store = KeyStore<std::string>;

bool is_claim(const Store::Begin& b) {
  return std::holds_alternative<Store::Claim>(b);
}
const std::string* outcome(const Store::Begin& b) {
  return std::get_if<std::string>(&b);
}

TEST(KeyStore, KeysAreOneToSixtyFourVisibleAsciiCharacters) {
  EXPECT_TRUE(is_valid_key("a"));
  EXPECT_TRUE(is_valid_key(std::string(64, 'k')));
  EXPECT_TRUE(is_valid_key("receipt-2026-01-15/42:!~"));
  for (const std::string& key :
       {std::string(), std::string(65, 'k'), std::string("a b"), std::string("a\tb"),
        std::string("a\x7F"), std::string("\xD8\xA8"), std::string("a\0b", 3)})
    EXPECT_FALSE(is_valid_key(key)) << key;
}

TEST(KeyStore, TheFirstRequestWorksAndRepeatsGetItsOutcome) {
  Store store;
  Store::Begin first = store.begin("k1", 0s);
  ASSERT_TRUE(is_claim(first));
  std::get<Store::Claim>(first).finish("printed job 7");
  for (int i = 0; i < 3; ++i) {
    const Store::Begin again = store.begin("k1", 0s);
    ASSERT_NE(outcome(again), nullptr);
    EXPECT_EQ(*outcome(again), "printed job 7");
  }
  // Another key is another piece of work.
  EXPECT_TRUE(is_claim(store.begin("k2", 0s)));
}

TEST(KeyStore, AFailedOutcomeIsRepeatedToo) {
  Store store;
  std::get<Store::Claim>(store.begin("k", 0s)).finish("paper_out");
  ASSERT_NE(outcome(store.begin("k", 0s)), nullptr);
  EXPECT_EQ(*outcome(store.begin("k", 0s)), "paper_out");
}

TEST(KeyStore, ARepeatWaitsForTheFirstWhileItIsUnderWay) {
  Store store;
  Store::Begin first = store.begin("k", 0s);
  ASSERT_TRUE(is_claim(first));
  // Still under way and no time to wait: neither work nor outcome.
  EXPECT_TRUE(std::holds_alternative<Store::Pending>(store.begin("k", 0s)));
  std::thread finisher([&] {
    std::this_thread::sleep_for(100ms);
    std::get<Store::Claim>(first).finish("done");
  });
  const Store::Begin waited = store.begin("k", 10s);
  finisher.join();
  ASSERT_NE(outcome(waited), nullptr);
  EXPECT_EQ(*outcome(waited), "done");
}

TEST(KeyStore, AClaimDroppedUnfinishedFreesTheKey) {
  Store store;
  std::optional<Store::Begin> first(store.begin("k", 0s));
  ASSERT_TRUE(is_claim(*first));
  std::thread dropper([&] {
    std::this_thread::sleep_for(50ms);
    first.reset();
  });
  // The waiter learns that the work never happened and does it itself.
  Store::Begin second = store.begin("k", 10s);
  dropper.join();
  ASSERT_TRUE(is_claim(second));
  std::get<Store::Claim>(second).finish("second");
  EXPECT_EQ(*outcome(store.begin("k", 0s)), "second");
}

TEST(KeyStore, KeysAreForgottenTenMinutesAfterTheirFirstRequest) {
  auto now = Store::Clock::time_point{} + 1h;
  Store store(Store::Options{.now = [&] { return now; }});
  std::get<Store::Claim>(store.begin("k", 0s)).finish("first");
  now += 9min + 59s;
  EXPECT_NE(outcome(store.begin("k", 0s)), nullptr);
  now += 1s;
  EXPECT_TRUE(is_claim(store.begin("k", 0s)));
}

TEST(KeyStore, TheOldestFinishedKeysGoPastTheCapacity) {
  auto now = Store::Clock::time_point{} + 1h;
  Store store(Store::Options{.capacity = 3, .now = [&] { return now; }});
  for (const char* key : {"a", "b", "c", "d"}) {
    std::get<Store::Claim>(store.begin(key, 0s)).finish(key);
    now += 1s;
  }
  EXPECT_LE(store.size(), 3u);
  EXPECT_TRUE(is_claim(store.begin("a", 0s)));
  EXPECT_EQ(*outcome(store.begin("d", 0s)), "d");
}

TEST(KeyStore, ManyThreadsWithOneKeyDoTheWorkOnce) {
  Store store;
  std::atomic<int> work{0};
  std::atomic<int> repeats{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      Store::Begin b = store.begin("same", 10s);
      if (auto* claim = std::get_if<Store::Claim>(&b)) {
        ++work;
        std::this_thread::sleep_for(20ms);
        claim->finish("once");
      } else if (outcome(b) && *outcome(b) == "once") {
        ++repeats;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(work.load(), 1);
  EXPECT_EQ(repeats.load(), 15);
}

}  // namespace
}  // namespace tevara::spooler
