// A network receipt printer through the real bridge, over the real TCP
// link, with the printer a peer beside the test (run_with_peer.sh: the
// virtual printer of the native build, so that the Windows build under Wine
// reaches it through Winsock). Each run plays one printer; the test of that
// run is chosen by the gtest filter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "app/bridge_services.h"
#include "bridge/bridge.h"
#include "platform/device_link.h"
#include "raw_http.h"
#include "recording_services.h"

namespace tevara::bridge {
namespace {

using json = nlohmann::json;
using testing::RawResponse;

constexpr char kToken[] = "0123456789abcdef0123456789abcdef";
constexpr char kOrigin[] = "https://shop.example.com";
const std::string kPixels = [] {
  std::string p;
  for (int i = 0; i < 8 * 4; ++i) p += std::string("\0\0\0\xFF", 4);
  return p;
}();

class NetworkPrinterPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* peer = std::getenv("TEVARA_LINK_PEER");  // "127.0.0.1:PORT"
    ASSERT_NE(peer, nullptr);
    const std::string address = peer;
    DeviceConfig kitchen;
    kitchen.name = "Kitchen";
    kitchen.address =
        TcpAddress{address.substr(0, address.rfind(':')),
                   static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)))};
    auto spooler = std::make_shared<testing::RecordingServices>();
    auto printing = std::make_shared<spooler::PrintService>(spooler, nullptr);
    printing->set_devices(
        {std::make_shared<spooler::DevicePrinter>(kitchen, platform::open_device_link)});
    auto server = start_bridge_server(std::make_shared<AccessState>(kToken, kOrigin),
                                      app::bridge_routes(printing, spooler),
                                      {.first_port = 28941, .last_port = 28949});
    ASSERT_TRUE(server.ok()) << server.error().text();
    server_ = std::move(*server);
  }
  RawResponse send(std::string_view method, std::string_view target, std::string_view body = {}) {
    auto r = testing::roundtrip(
        server_->port(),
        testing::http_request(server_->port(), method, target,
                              {{"Origin", kOrigin}, {"x-tevara-token", kToken}}, body));
    EXPECT_TRUE(r.has_value()) << method << ' ' << target;
    return r.value_or(RawResponse{});
  }
  RawResponse print(std::string_view query) {
    return send("POST", "/print?width=32&height=1&printer=Kitchen&" + std::string(query), kPixels);
  }
  std::unique_ptr<BridgeServer> server_;
};

// The printer as it comes: printed, and it says so; its sensors; the drawer.
TEST_F(NetworkPrinterPeer, PrintsAndThePrinterSaysSo) {
  RawResponse r = print("key=w1&wait=10");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["state"], "completed") << r.body;
  EXPECT_EQ(print("key=w1").body, r.body);  // the same key: nothing sent again
  r = send("GET", "/printers?detail=1");
  const json kitchen = json::parse(r.body)["printers"][0];
  EXPECT_EQ(kitchen["name"], "Kitchen");
  EXPECT_EQ(kitchen["sensors"]["source"], "printer") << r.body;
  EXPECT_EQ(send("POST", "/drawer?printer=Kitchen").body, R"({"ok":true})");
  EXPECT_EQ(send("GET", "/drawer?printer=Kitchen").body,
            R"({"printer":"Kitchen","drawer":"closed","source":"printer"})");
}

// --status paper=out: refused at once, with the printer's reason.
TEST_F(NetworkPrinterPeer, OutOfPaperRefusesTheJob) {
  const RawResponse r = print("key=p1");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, R"({"error":true,"code":"paper_out","reason":"the printer reports no paper"})");
}

// --status "at byte 40: close": the link broke within the job.
TEST_F(NetworkPrinterPeer, ALinkThatBreaksKeepsTheKey) {
  const RawResponse r = print("key=c1");
  EXPECT_EQ(r.status, 502);
  const json answer = json::parse(r.body);
  EXPECT_EQ(answer["code"], "print_failed") << r.body;
  EXPECT_EQ(answer["state"], "interrupted") << r.body;
  EXPECT_EQ(json::parse(print("key=c1").body)["job"], answer["job"]);
}

}  // namespace
}  // namespace tevara::bridge
