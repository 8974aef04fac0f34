// The fixture of the tests against the virtual scale (tools/virtual-scale):
// the harness (tests/platform/links/run_with_peer.sh) starts it and names
// its control port (TEVARA_LINK_PEER), the port (TEVARA_SERIAL_PORT) and
// the protocol it plays (TEVARA_SCALE_PROTOCOL). Each test starts from a
// scale just switched on, and may check at its end that only the
// protocol's own requests reached it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "../platform/links/link_checks.h"
#include "../platform/links/peer.h"
#include "devices/scale_protocols.h"

namespace tevara::devices::test_support {

inline std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// A request as the virtual scale words what it heard: without its line end.
inline std::string heard_word(std::string_view request) {
  while (!request.empty() && (request.back() == '\r' || request.back() == '\n'))
    request.remove_suffix(1);
  return std::string(request);
}

class VirtualScaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(protocol, nullptr) << "TEVARA_SCALE_PROTOCOL names no protocol";
    ASSERT_EQ(sim.ask("reset"), "ok");
    ASSERT_EQ(sim.ask("expect 9600 1"), "ok");
    ASSERT_EQ(sim.ask("plug"), "ok");
    ASSERT_EQ(sim.ask("clear"), "ok");
  }

  // What the scale heard since the last clear, one word per request.
  std::vector<std::string> heard() {
    std::istringstream words(sim.ask("heard"));
    std::string word;
    words >> word;
    EXPECT_EQ(word, "heard");
    std::vector<std::string> out;
    while (words >> word) out.push_back(word);
    return out;
  }

  // Only these requests of the protocol (by default all of its own: read,
  // zero, tare), or noise at a wrong speed, reached the scale.
  void expect_only_requests(std::set<std::string> allowed = {}) {
    if (allowed.empty()) {
      allowed.insert("noise");
      for (std::string_view request :
           {protocol->read_request, protocol->zero_request, protocol->tare_request})
        if (!request.empty()) allowed.insert(heard_word(request));
    }
    for (const std::string& word : heard())
      EXPECT_TRUE(allowed.count(word)) << "written to the scale: " << word;
  }

  void ask(const std::string& command) {
    const std::string answer = sim.ask(command);
    ASSERT_TRUE(answer.starts_with("ok")) << command << ": " << answer;
  }

  // A polled scale in motion gives no weight; a continuous one and MT-SICS
  // give a moving weight.
  bool weighs_in_motion() const { return protocol->name != "toledo"; }

  // A weight seen: its text and its reading's id.
  using Seen = std::optional<std::pair<std::string, std::uint64_t>>;

  // With frames cut short ("partial"), then sent byte by byte ("split"),
  // the weight changed between three values every 70 ms for 2.5 s while
  // look() is asked over and over: every weight it sees is one the scale
  // sent, never a mix of two frames, the ids never go back, and the
  // changes are seen.
  template <class Look>
  void expect_whole_weights_while_they_change(Look&& look) {
    using namespace std::chrono_literals;
    const std::set<std::string> sent{"1.111", "2.222", "3.333"};
    std::set<std::string> allowed = sent;
    allowed.insert("0.000");  // before the first change
    for (const std::string mode : {"partial", "split"}) {
      ask(mode + " on");
      std::atomic<bool> done = false;
      std::thread changer([&] {
        test::LinkPeer control;
        for (int i = 0; !done; ++i) {
          control.ask("weight " + *std::next(sent.begin(), i % 3) + " stable");
          std::this_thread::sleep_for(70ms);
        }
      });
      std::set<std::string> seen;
      std::uint64_t last = 0;
      for (const auto begin = std::chrono::steady_clock::now(); test::since(begin) < 2500ms;) {
        if (const Seen now = look()) {
          EXPECT_TRUE(allowed.count(now->first)) << mode << ": " << now->first;
          EXPECT_GE(now->second, last) << mode;
          last = now->second;
          seen.insert(now->first);
        }
        std::this_thread::sleep_for(10ms);
      }
      done = true;
      changer.join();
      EXPECT_GE(seen.size(), 2u) << mode << ": the weights were read as they changed";
      ask(mode + " off");
    }
  }

  const ScaleProtocol* protocol = scale_protocol(env("TEVARA_SCALE_PROTOCOL"));
  test::LinkPeer sim;
};

}  // namespace tevara::devices::test_support
