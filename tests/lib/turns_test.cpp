// Places in a line: served one at a time, in the order they were taken,
// whichever thread asks first; a place given up is skipped.
#include "lib/turns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tevara {
namespace {

TEST(Turns, ServedInTheOrderTakenWhateverOrderTheyWaitIn) {
  Turns line;
  std::vector<Turns::Turn> places;
  for (int i = 0; i < 6; ++i) places.push_back(line.take());
  std::mutex mutex;
  std::vector<int> served;
  std::vector<std::thread> threads;
  // The last place's thread asks first, the first place's last.
  for (int i = 5; i >= 0; --i) {
    threads.emplace_back([&, i, turn = std::move(places[static_cast<std::size_t>(i)])]() {
      turn.wait();
      const std::lock_guard lock(mutex);
      served.push_back(i);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(Turns, APlaceGivenUpIsSkipped) {
  Turns line;
  Turns::Turn first = line.take();
  std::optional<Turns::Turn> second(line.take());
  Turns::Turn third = line.take();
  second.reset();  // given up before its time
  bool third_served = false;
  std::thread waiter([&] {
    third.wait();
    third_served = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(third_served);  // the first is still being served
  { Turns::Turn done = std::move(first); }
  waiter.join();
  EXPECT_TRUE(third_served);
}

}  // namespace
}  // namespace tevara
