// What the link tests check on every link: reading until a count or a
// deadline, a failure's code and detail as one text, and close() from
// another thread ending a read under way.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "lib/result.h"
#include "platform/device_link.h"

namespace tevara::test {

inline platform::LinkDeadline in(std::chrono::milliseconds time) {
  return platform::LinkClock::now() + time;
}

inline std::chrono::milliseconds since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// "scale_unavailable: no answer": the code's word and the detail.
inline std::string said(const Error& error) {
  std::string text(error.word());
  if (!error.detail.empty()) text += ": " + error.detail;
  return text;
}

// A device_unavailable failure's reason; empty for any other failure.
inline std::string reason(const Error& error) {
  return error.code == Code::device_unavailable ? error.detail : std::string();
}

// Everything the link reads until `count` bytes or the deadline.
inline std::string read_text(platform::DeviceLink& link, std::size_t count,
                             std::chrono::milliseconds time) {
  std::string got;
  const platform::LinkDeadline deadline = in(time);
  std::uint8_t buffer[256];
  while (got.size() < count && platform::LinkClock::now() < deadline) {
    auto n = link.read(buffer, deadline);
    if (!n || *n == 0) break;
    got.append(reinterpret_cast<const char*>(buffer), *n);
  }
  return got;
}

// A read that would wait 10 s ends soon after close() from another thread,
// as "closed"; so does every call after it.
inline void expect_close_ends_a_read(platform::DeviceLink& link) {
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    link.close();
  });
  std::uint8_t buffer[16];
  const auto start = std::chrono::steady_clock::now();
  auto n = link.read(buffer, in(std::chrono::milliseconds(10000)));
  closer.join();
  ASSERT_FALSE(n);
  EXPECT_EQ(reason(n.error()), "closed");
  EXPECT_LT(since(start), std::chrono::milliseconds(3000));
  Status after = link.write(bytes_of("x"), in(std::chrono::milliseconds(1000)));
  ASSERT_FALSE(after);
  EXPECT_EQ(reason(after.error()), "closed");
}

}  // namespace tevara::test
