// The scale endpoints end to end, as a page meets them: the shop's devices
// file in the user's configuration folder, read as the shell reads it
// (app::load_shop_devices), the shell's bridge routes over its scales, a
// real bridge on the loopback interface, and the virtual scale on the serial
// line (its pseudo-terminal on Linux, COM12 of the serial prefix under
// Wine; virtual_scale_test.h), and a port that does not exist
// (TEVARA_MISSING_SERIAL_PORT). Each scripted behaviour of the scale, with
// what the page gets.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../bridge/raw_http.h"
#include "../platform/links/link_checks.h"
#include "app/bridge_services.h"
#include "app/devices.h"
#include "bridge/bridge.h"
#include "platform/settings_files.h"
#include "virtual_scale_test.h"

namespace tevara::devices {
namespace {

using namespace std::chrono_literals;
using bridge::testing::http_request;
using bridge::testing::kOrigin;
using bridge::testing::kToken;
using bridge::testing::RawConnection;
using json = nlohmann::json;
using test::since;
using test_support::env;

// A range of its own, away from the shell's and the other bridge tests'.
constexpr std::uint16_t kFirstPort = 24191;
constexpr std::uint16_t kLastPort = 24290;

struct Answer {
  int status = 0;
  json body;
  std::string code() const { return body.value("code", ""); }
  std::string reason() const { return body.value("reason", ""); }
  std::string weight() const { return body.value("weight", ""); }
  std::string reading() const { return body.value("reading", ""); }
};

// The shop's devices file, written where the shell reads it.
class DevicesFile {
 public:
  DevicesFile() {
    Result<std::filesystem::path> config = config_path(files_);
    EXPECT_TRUE(config);
    if (config) path_ = config->parent_path() / "devices.json";
  }
  ~DevicesFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  void write(const json& devices) {
    ASSERT_TRUE(write_file_atomically(files_, path_, json{{"devices", devices}}.dump(2)));
  }
  platform::OsSettingsFiles& files() { return files_; }

 private:
  platform::OsSettingsFiles files_;
  std::filesystem::path path_;
};

class ScaleRoutesTest : public test_support::VirtualScaleTest {
 protected:
  // Only the protocol's own requests ever reach the scale, whatever the
  // page asked.
  void TearDown() override {
    stop();
    expect_only_requests();
  }

  json till() const {
    return {{"name", "Till"},
            {"kind", "scale"},
            {"link", "serial:" + env("TEVARA_SERIAL_PORT")},
            {"protocol", protocol->name}};
  }

  // The shell's start: the devices file read, the bridge on its routes.
  void start(const json& devices) {
    file.write(devices);
    shop = app::load_shop_devices(file.files());
    ASSERT_NE(shop.scales, nullptr);
    auto access = std::make_shared<AccessState>(kToken, kOrigin);
    auto started = bridge::start_bridge_server(
        access,
        app::bridge_routes(spooler::make_print_service(nullptr), nullptr, nullptr, shop.scales),
        {.first_port = kFirstPort, .last_port = kLastPort});
    ASSERT_TRUE(started) << started.error().text();
    server = std::move(*started);
  }
  void start() { start(json::array({till()})); }

  void stop() {
    if (server) server->stop();
    server.reset();
    shop = {};
  }

  Answer call(const std::string& method, const std::string& target) const {
    RawConnection connection(server->port());
    connection.set_receive_timeout_seconds(75);
    Answer answer;
    if (!connection.send_all(http_request(server->port(), method, target,
                                          {{"Origin", kOrigin}, {"x-tevara-token", kToken}})))
      return answer;
    const auto response = connection.read_response();
    if (!response) return answer;
    answer.status = response->status;
    answer.body = json::parse(response->body, nullptr, false);
    return answer;
  }
  Answer weigh(const std::string& query = "") const {
    return call("GET", "/scale?name=Till" + query);
  }

  // The page's answer once the weight reads `text`, within `time`.
  Answer weight_becomes(const std::string& text, std::chrono::milliseconds time) const {
    const auto begin = SteadyClock::now();
    Answer last;
    while (since(begin) < time) {
      last = weigh();
      if (last.status == 200 && last.weight() == text) return last;
      std::this_thread::sleep_for(20ms);
    }
    return last;
  }

  DevicesFile file;
  app::ShopDevices shop;
  std::unique_ptr<bridge::BridgeServer> server;
};

TEST_F(ScaleRoutesTest, AStableWeightIsAnsweredAsTheScaleSentItInWholeGrams) {
  ask("weight 1.234 stable");
  start();
  const Answer answer = weigh();
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body["ok"], true);
  EXPECT_EQ(answer.body["grams"], 1234);
  EXPECT_TRUE(answer.body["grams"].is_number_integer());
  EXPECT_EQ(answer.weight(), "1.234");
  EXPECT_EQ(answer.body["unit"], "kg");
  EXPECT_EQ(answer.body["stable"], true);
  EXPECT_TRUE(reading_id(answer.reading())) << answer.body;
  // Its time, to the millisecond, in UTC; the JSON holds exactly these.
  const std::string at = answer.body.value("at", "");
  EXPECT_EQ(at.size(), 24u) << at;
  EXPECT_EQ(at.substr(0, 4), utc_text(std::chrono::system_clock::now()).substr(0, 4));
  EXPECT_EQ(answer.body.size(), 7u) << answer.body;
  // The same weight asked again is the same reading.
  std::this_thread::sleep_for(protocol->poll_every * 4 + 300ms);
  const Answer again = weigh();
  EXPECT_EQ(again.reading(), answer.reading());
  EXPECT_EQ(again.body["at"], answer.body["at"]);
}

TEST_F(ScaleRoutesTest, AWaitForAStableWeightEndsOnceItHasSettled) {
  start();
  const Answer empty = weigh();
  ASSERT_EQ(empty.status, 200) << empty.body;
  ask("settle 2.500 800");
  const auto begin = SteadyClock::now();
  const Answer settled = weigh("&stable=1&wait=5&since=" + empty.reading());
  ASSERT_EQ(settled.status, 200) << settled.body;
  EXPECT_EQ(settled.weight(), "2.500");
  EXPECT_EQ(settled.body["grams"], 2500);
  EXPECT_EQ(settled.body["stable"], true);
  EXPECT_GE(since(begin), 700ms);
  EXPECT_LT(since(begin), 3000ms);
  EXPECT_GT(*reading_id(settled.reading()), *reading_id(empty.reading()));
}

TEST_F(ScaleRoutesTest, AMovingLoadIsUnstableAtTheEndOfTheWaitOrMovingWithoutOne) {
  ask("weight 0.700 unstable");
  start();
  const auto begin = SteadyClock::now();
  const Answer waited = weigh("&stable=1&wait=2");
  EXPECT_EQ(waited.status, 504) << waited.body;
  EXPECT_EQ(waited.code(), "scale_unstable");
  EXPECT_GE(since(begin), 1900ms);
  EXPECT_LT(since(begin), 4000ms);
  // Without stable=1 the page sees the load move (a Toledo scale sends no
  // weight while it moves: the scale's own word, "motion").
  const Answer moving = weigh();
  if (weighs_in_motion()) {
    ASSERT_EQ(moving.status, 200) << moving.body;
    EXPECT_EQ(moving.body["stable"], false);
  } else {
    EXPECT_EQ(moving.status, 502) << moving.body;
    EXPECT_EQ(moving.code(), "scale_error");
    EXPECT_EQ(moving.reason(), "motion");
  }
}

TEST_F(ScaleRoutesTest, OverCapacityAndUnderZeroAreScaleErrorsWithTheirReason) {
  start();
  ASSERT_EQ(weigh().status, 200);
  ask("over");
  Answer over = weigh();
  for (const auto begin = SteadyClock::now(); over.status == 200 && since(begin) < 2s;
       over = weigh())
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(over.status, 502) << over.body;
  EXPECT_EQ(over.code(), "scale_error");
  EXPECT_EQ(over.reason(), "over_capacity");
  const Answer listed = call("GET", "/scales");
  EXPECT_EQ(listed.body["scales"][0]["state"], "error");
  EXPECT_EQ(listed.body["scales"][0]["reason"], "over_capacity");
  ask("normal");
  ask("weight -0.020 stable");
  if (protocol->name == "toledo") {
    Answer under = weigh();
    for (const auto begin = SteadyClock::now(); under.reason() != "under_zero" && since(begin) < 2s;
         under = weigh())
      std::this_thread::sleep_for(20ms);
    EXPECT_EQ(under.status, 502) << under.body;
    EXPECT_EQ(under.code(), "scale_error");
    EXPECT_EQ(under.reason(), "under_zero");
  } else {
    const Answer under = weight_becomes("-0.020", 2s);
    ASSERT_EQ(under.status, 200) << under.body;
    EXPECT_EQ(under.body["grams"], -20);
  }
}

TEST_F(ScaleRoutesTest, NoiseIsNeverAWeightAndTheScaleIsUnavailableAtOnce) {
  ask("weight 1.234 stable");
  start();
  ASSERT_EQ(weigh().weight(), "1.234");
  ask("garbage on");
  const auto begin = SteadyClock::now();
  Answer answer = weigh();
  while (answer.status == 200 && since(begin) < protocol->answer_within * 3) {
    EXPECT_EQ(answer.weight(), "1.234");
    std::this_thread::sleep_for(20ms);
    answer = weigh();
  }
  EXPECT_EQ(answer.status, 502) << answer.body;
  EXPECT_EQ(answer.code(), "scale_unavailable");
  EXPECT_TRUE(answer.reason() == "unreadable frames" || answer.reason() == "no answer")
      << answer.body;
  EXPECT_LT(since(begin), protocol->answer_within + 1500ms);
  ask("garbage off");
  EXPECT_EQ(weight_becomes("1.234", 3s).status, 200);
}

TEST_F(ScaleRoutesTest, ASilentScaleIsUnavailableAtOnceNotAfterTheWait) {
  ask("silent on");
  start();
  const auto begin = SteadyClock::now();
  const Answer answer = weigh("&stable=1&wait=20");
  EXPECT_EQ(answer.status, 502) << answer.body;
  EXPECT_EQ(answer.code(), "scale_unavailable");
  EXPECT_EQ(answer.reason(), "no answer");
  EXPECT_LT(since(begin), protocol->answer_within + 1500ms);
  ask("silent off");
  EXPECT_EQ(weight_becomes("0.000", 3s).status, 200);
}

TEST_F(ScaleRoutesTest, AWeightAskedForWhileItChangesIsNeverAMixedFrame) {
  start();
  expect_whole_weights_while_they_change([&]() -> Seen {
    const Answer answer = weigh();
    if (answer.status != 200) return std::nullopt;
    return std::pair(answer.weight(), reading_id(answer.reading()).value_or(0));
  });
}

TEST_F(ScaleRoutesTest, OldBytesOnTheLineAreNeverTheWeight) {
  ask("weight 1.000 stable");
  ask("stale 9.999 40");  // frames nobody read, waiting in the port
  start();
  for (const auto begin = SteadyClock::now(); since(begin) < 1000ms;) {
    const Answer answer = weigh();
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.weight(), "1.000");
    std::this_thread::sleep_for(20ms);
  }
}

TEST_F(ScaleRoutesTest, TwoPagesWaitingAtOnceGetTheSameNewReading) {
  ask("weight 0.000 stable");
  start();
  const Answer now = weigh();
  ASSERT_EQ(now.status, 200) << now.body;
  const std::string query = "&stable=1&wait=10&since=" + now.reading();
  Answer first, second;
  std::thread a([&] { first = weigh(query); });
  std::thread b([&] { second = weigh(query); });
  std::this_thread::sleep_for(400ms);
  // Meanwhile the bridge answers other requests.
  EXPECT_EQ(call("GET", "/scales").status, 200);
  ask("weight 4.321 stable");
  a.join();
  b.join();
  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(first.reading(), second.reading());
  EXPECT_EQ(first.weight(), "4.321");
  EXPECT_GT(*reading_id(first.reading()), *reading_id(now.reading()));
}

TEST_F(ScaleRoutesTest, AnUnpluggedAdapterIsUnavailableAndWeighsAgainWhenBack) {
  ask("weight 0.400 stable");
  start();
  const Answer before = weigh();
  ASSERT_EQ(before.status, 200) << before.body;
  ask("unplug");
  const auto begin = SteadyClock::now();
  Answer gone = before;
  while (gone.status == 200 && since(begin) < 3s) {
    std::this_thread::sleep_for(20ms);
    gone = weigh();
  }
  EXPECT_EQ(gone.status, 502) << gone.body;
  EXPECT_EQ(gone.code(), "scale_unavailable");
  EXPECT_TRUE(gone.reason() == "unplugged" || gone.reason() == "no such port") << gone.body;
  EXPECT_LT(since(begin), 2500ms);
  const Answer listed = call("GET", "/scales");
  EXPECT_EQ(listed.body["scales"][0]["state"], "unavailable");
  EXPECT_FALSE(listed.body["scales"][0].contains("reading"));
  // A page's wait does not hang on it.
  const auto asked = SteadyClock::now();
  EXPECT_EQ(weigh("&stable=1&wait=10").code(), "scale_unavailable");
  EXPECT_LT(since(asked), 1000ms);
  ask("plug");
  const Answer back = weight_becomes("0.400", 5s);
  ASSERT_EQ(back.status, 200) << back.body;
  EXPECT_GT(*reading_id(back.reading()), *reading_id(before.reading()));
}

TEST_F(ScaleRoutesTest, ZeroAndTareAreTheProtocolsOwnOrUnsupported) {
  ask("weight 0.050 stable");
  start();
  const Answer before = weigh();
  ASSERT_EQ(before.status, 200) << before.body;
  if (protocol->zero_request.empty()) {
    const Answer zero = call("POST", "/scale/zero?name=Till");
    EXPECT_EQ(zero.status, 409) << zero.body;
    EXPECT_EQ(zero.code(), "scale_unsupported");
  } else {
    const Answer zero = call("POST", "/scale/zero?name=Till");
    ASSERT_EQ(zero.status, 200) << zero.body;
    EXPECT_EQ(zero.body, json::parse(R"({"ok":true})"));
    const Answer zeroed = weigh("&stable=1&wait=2&since=" + before.reading());
    EXPECT_EQ(zeroed.weight(), "0.000") << zeroed.body;
    ask("unstable");
    const Answer refused = call("POST", "/scale/zero?name=Till");
    EXPECT_EQ(refused.status, 502) << refused.body;
    EXPECT_EQ(refused.code(), "scale_error");
    EXPECT_EQ(refused.reason(), protocol->name == "toledo" ? "motion" : "busy");
  }
  ask("weight 1.500 stable");
  if (protocol->tare_request.empty()) {
    const Answer tare = call("POST", "/scale/tare?name=Till");
    EXPECT_EQ(tare.status, 409) << tare.body;
    EXPECT_EQ(tare.code(), "scale_unsupported");
  } else {
    ASSERT_EQ(weight_becomes("1.450", 2s).status, 200);  // zeroed at 0.050
    const Answer tare = call("POST", "/scale/tare?name=Till");
    ASSERT_EQ(tare.status, 200) << tare.body;
    EXPECT_EQ(weight_becomes("0.000", 2s).status, 200);
    ask("weight 2.000 stable");
    EXPECT_EQ(weight_becomes("0.500", 2s).status, 200);
  }
}

// The shop's file as IT wrote it: the scale on the line, and entries that
// cannot be read as scales, listed with their reasons rather than dropped.
TEST_F(ScaleRoutesTest, TheListHasEveryScaleOfTheFileWithItsStateOrWhyItCannotBeRead) {
  ask("weight 0.250 stable");
  const std::string missing = "serial:" + env("TEVARA_MISSING_SERIAL_PORT");
  json devices = json::array({till()});
  devices.push_back({{"name", "Network"},
                     {"kind", "scale"},
                     {"link", "tcp://127.0.0.1:9"},
                     {"protocol", "toledo"}});
  devices.push_back({{"name", "Typo"},
                     {"kind", "scale"},
                     {"link", missing},
                     {"protocol", "toledo"},
                     {"speed", 9600}});
  devices.push_back({{"name", "Bare"}, {"kind", "scale"}, {"link", missing}});
  devices.push_back({{"name", "Other"}, {"kind", "scale"}, {"link", missing}, {"protocol", "nci"}});
  devices.push_back(
      {{"name", "Back"}, {"kind", "scale"}, {"link", missing}, {"protocol", "toledo"}});
  devices.push_back({{"name", "Kitchen"}, {"kind", "receipt"}, {"link", "tcp://127.0.0.1:9"}});
  start(devices);
  ASSERT_EQ(weigh().status, 200);
  const std::string names = "toledo, continuous, mt-sics";
  struct Listed {
    std::string name, state, reason;
  };
  const Listed expected[] = {
      {"Till", "ready", ""},
      {"Network", "unavailable", "not a serial link: tcp://127.0.0.1:9"},
      {"Typo", "unavailable", "unknown scale option \"speed\""},
      {"Bare", "unavailable", "no \"protocol\" (" + names + ")"},
      {"Other", "unavailable", "unknown protocol \"nci\" (" + names + ")"},
      {"Back", "unavailable", "no such port"},
  };
  // The scale on a port that is not there is tried, and then says so.
  Answer listed;
  for (const auto begin = SteadyClock::now(); since(begin) < 3s;
       std::this_thread::sleep_for(50ms)) {
    listed = call("GET", "/scales");
    if (listed.body["scales"].size() == std::size(expected) &&
        listed.body["scales"][5]["state"] == "unavailable")
      break;
  }
  ASSERT_EQ(listed.status, 200) << listed.body;
  ASSERT_EQ(listed.body["scales"].size(), std::size(expected)) << listed.body;
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const json& scale = listed.body["scales"][i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(scale["name"], expected[i].name);
    EXPECT_EQ(scale["state"], expected[i].state);
    EXPECT_EQ(scale.value("reason", ""), expected[i].reason);
  }
  EXPECT_EQ(listed.body["scales"][0]["protocol"], protocol->name);
  EXPECT_EQ(listed.body["scales"][0]["port"], env("TEVARA_SERIAL_PORT"));
  EXPECT_EQ(listed.body["scales"][0]["reading"], weigh().reading());
  EXPECT_EQ(listed.body["scales"][1]["port"], "tcp://127.0.0.1:9");
  // What a page gets from each.
  const Answer network = call("GET", "/scale?name=Network");
  EXPECT_EQ(network.status, 502);
  EXPECT_EQ(network.code(), "scale_unavailable");
  EXPECT_EQ(network.reason(), "not a serial link: tcp://127.0.0.1:9");
  EXPECT_EQ(call("POST", "/scale/tare?name=Typo").reason(), "unknown scale option \"speed\"");
  EXPECT_EQ(call("GET", "/scale?name=Back").reason(), "no such port");
  // A page that names no scale on a till with several is told to name one.
  const Answer unnamed = call("GET", "/scale");
  EXPECT_EQ(unnamed.status, 404);
  EXPECT_EQ(unnamed.code(), "no_such_scale");
  EXPECT_EQ(unnamed.reason(), "6 scales are set up on this till: name one");
}

TEST_F(ScaleRoutesTest, APageWithTheShopsOnlyScaleMayLeaveOutItsName) {
  ask("weight 0.320 stable");
  start();
  const Answer answer = call("GET", "/scale?stable=1&wait=2");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.weight(), "0.320");
  const Answer zero = call("POST", "/scale/zero");
  EXPECT_EQ(zero.status, protocol->zero_request.empty() ? 409 : 200) << zero.body;
  stop();
  start(json::array());
  const Answer none = call("GET", "/scale");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.code(), "no_such_scale");
  EXPECT_EQ(none.reason(), "no scale is set up on this till");
  EXPECT_EQ(call("GET", "/scales").body, json::parse(R"({"scales":[]})"));
}

// The page names a scale and says how to weigh; it can say nothing else:
// no port, no line setting, no bytes. Each refusal writes nothing.
TEST_F(ScaleRoutesTest, AQueryOfAnythingElseIsRefusedAndNothingReachesThePort) {
  ask("weight 0.100 stable");
  start();
  ASSERT_EQ(weigh().status, 200);
  struct Case {
    std::string method, target;
    int status;
    std::string code, reason;
  };
  const Case cases[] = {
      {"GET", "/scale?name=Till&stable=yes", 400, "bad_request", "stable is 1 or 0"},
      {"GET", "/scale?name=Till&wait=61", 400, "bad_request", "wait is whole seconds from 0 to 60"},
      {"GET", "/scale?name=Till&wait=-1", 400, "bad_request", "wait is whole seconds from 0 to 60"},
      {"GET", "/scale?name=Till&since=77", 400, "bad_request",
       "since is a reading's name, as r-77"},
      {"GET", "/scale?name=Till&port=COM1", 400, "bad_request",
       "no query member \"port\" on this endpoint"},
      {"GET", "/scale?name=Till&baud=19200", 400, "bad_request",
       "no query member \"baud\" on this endpoint"},
      {"POST", "/scale/zero?name=Till&send=5A0D", 400, "bad_request",
       "no query member \"send\" on this endpoint"},
      {"POST", "/scale/tare?name=Till&protocol=raw", 400, "bad_request",
       "no query member \"protocol\" on this endpoint"},
      {"GET", "/scale?name=Scale", 404, "no_such_scale", ""},
      {"GET", "/scale?name=", 404, "no_such_scale", ""},
      {"POST", "/scale/zero?name=till", 404, "no_such_scale", ""},
      {"GET", "/scale/zero?name=Till", 404, "not_found", ""},
      {"POST", "/scale?name=Till", 404, "not_found", ""},
      {"POST", "/scale/raw?name=Till", 404, "not_found", ""},
  };
  ASSERT_EQ(sim.ask("clear"), "ok");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const Answer answer = call(c.method, c.target);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(answer.code(), c.code);
    EXPECT_EQ(answer.reason(), c.reason);
  }
  // Nothing but the protocol's own reads reached the scale meanwhile.
  expect_only_requests({test_support::heard_word(protocol->read_request)});
}

// The shell's end: the scales' readers stop, and a page's wait under way
// is answered at once.
TEST_F(ScaleRoutesTest, StoppingTheScalesAnswersAWaitUnderWayAtOnce) {
  ask("weight 0.700 unstable");
  start();
  Answer waited;
  std::thread page([&] { waited = weigh("&stable=1&wait=30"); });
  std::this_thread::sleep_for(1500ms);
  const auto begin = SteadyClock::now();
  shop.scales->stop();
  page.join();
  EXPECT_LT(since(begin), 1500ms);
  EXPECT_EQ(waited.status, 502) << waited.body;
  EXPECT_EQ(waited.code(), "scale_unavailable");
  EXPECT_EQ(waited.reason(), "closed");
  EXPECT_EQ(call("GET", "/scales").body["scales"][0]["reason"], "closed");
}

}  // namespace
}  // namespace tevara::devices
