// The shop's own printers through the real bridge, over real TCP links to
// the virtual printer playing a network receipt or label printer: the same
// contract, keys and journal as a spooler's queue, the printer's own word
// before and after a job, its sensors and its drawer, labels, and that a
// page reaches no address the shop did not name.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge_services.h"
#include "bridge/bridge.h"
#include "cups_harness.h"
#include "escpos/escpos.h"
#include "platform/device_link.h"
#include "raw_http.h"
#include "recording_services.h"

namespace tevara::bridge {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::RawResponse;
using testing::RecordingServices;

constexpr char kToken[] = "0123456789abcdef0123456789abcdef";
constexpr char kOrigin[] = "https://shop.example.com";
constexpr std::uint16_t kFirstPort = 28931;
constexpr std::uint16_t kLastPort = 28939;
// An 8 x 1 receipt of black pixels.
const std::string kPixels = [] {
  std::string p;
  for (int i = 0; i < 8; ++i) p += std::string("\0\0\0\xFF", 4);
  return p;
}();

class NetworkPrinters : public ::testing::Test {
 protected:
  void TearDown() override {
    if (server_) server_->stop();
    for (auto& printer : printers_) printer->stop();
    fs::remove_all(folder_);
  }

  // A virtual printer with these options, and the shop's devices to it.
  test::VirtualPrinter& printer(const std::vector<std::string>& options = {}) {
    auto printer = std::make_unique<test::VirtualPrinter>();
    const std::string out = folder_ + "/" + std::to_string(printers_.size());
    fs::create_directories(out);
    std::string error;
    EXPECT_TRUE(printer->start(TEVARA_VIRTUAL_PRINTER, out, &error, options)) << error;
    printers_.push_back(std::move(printer));
    return *printers_.back();
  }
  DeviceConfig device(std::string name, DeviceKind kind, int port, json options = json::object()) {
    DeviceConfig config;
    config.name = std::move(name);
    config.kind = kind;
    config.address = TcpAddress{"127.0.0.1", static_cast<std::uint16_t>(port)};
    config.options = std::move(options);
    return config;
  }
  // The bridge over the shell's print routes with these devices; the
  // system's spooler is a recorder.
  void start(std::vector<DeviceConfig> devices) {
    auto printing = std::make_shared<spooler::PrintService>(spooler_, nullptr);
    std::vector<std::shared_ptr<spooler::DevicePrinter>> printers;
    for (DeviceConfig& config : devices)
      printers.push_back(
          std::make_shared<spooler::DevicePrinter>(std::move(config), platform::open_device_link));
    printing->set_devices(printers);
    auto server = start_bridge_server(std::make_shared<AccessState>(kToken, kOrigin),
                                      app::bridge_routes(printing, spooler_),
                                      {.first_port = kFirstPort, .last_port = kLastPort});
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
    return send("POST", "/print?width=8&height=1&" + std::string(query), kPixels);
  }
  // The job's line at the printer, waiting for it.
  std::string next_job(test::VirtualPrinter& at) {
    const std::optional<std::string> line = at.next_job();
    if (!line) ADD_FAILURE() << "no job reached the printer";
    return line.value_or("");
  }

  std::string folder_ = fs::temp_directory_path() / ("tevara-net-" + std::to_string(::getpid()));
  std::shared_ptr<RecordingServices> spooler_ = std::make_shared<RecordingServices>();
  std::vector<std::unique_ptr<test::VirtualPrinter>> printers_;
  std::unique_ptr<BridgeServer> server_;
};

TEST_F(NetworkPrinters, AReceiptPrintsWithTheSameContractAndThePrinterSaysWhenItHasPrinted) {
  test::VirtualPrinter& kitchen = printer();
  start({device("Kitchen", DeviceKind::receipt, kitchen.port())});
  // Without a key or a wait: as a queue answers.
  RawResponse r = print("printer=Kitchen");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true})");
  std::string line = next_job(kitchen);
  EXPECT_NE(line.find("image 8x1 dots"), std::string::npos) << line;
  // Its status before the job, and again after it: the bytes have arrived.
  EXPECT_NE(line.find("6 status answer(s)"), std::string::npos) << line;
  // With a wait: the printer's GS ( H says it has printed it.
  r = print("printer=Kitchen&key=k1&wait=10");
  ASSERT_EQ(r.status, 200) << r.body;
  const json answer = json::parse(r.body);
  EXPECT_EQ(answer["state"], "completed") << r.body;
  EXPECT_GE(answer["job"].get<std::uint64_t>(), 0x80000000u);
  line = next_job(kitchen);
  EXPECT_NE(line.find("process id"), std::string::npos) << line;
  // The same key sends nothing again, and answers the same job.
  r = print("printer=Kitchen&key=k1");
  EXPECT_EQ(json::parse(r.body)["job"], answer["job"]) << r.body;
  EXPECT_EQ(send("GET", "/jobs/" + std::to_string(answer["job"].get<std::uint64_t>())).body,
            R"({"job":)" + std::to_string(answer["job"].get<std::uint64_t>()) +
                R"(,"state":"completed","reasons":[]})");
  // The drawer through the same printer.
  r = send("POST", "/drawer?printer=Kitchen");
  EXPECT_EQ(r.body, R"({"ok":true})");
  EXPECT_NE(next_job(kitchen).find("drawer pulse"), std::string::npos);
  EXPECT_TRUE(spooler_->prints().empty());
}

TEST_F(NetworkPrinters, APrinterThatCannotPrintRefusesTheJobAtOnceAndPrintsNothing) {
  struct Case {
    std::string status;
    std::string code;
  };
  for (const Case& c : {Case{"paper=out", "paper_out"}, Case{"cover=open", "cover_open"},
                        Case{"online=no", "printer_offline"}, Case{"error=yes", "printer_error"}}) {
    SCOPED_TRACE(c.status);
    test::VirtualPrinter& at = printer({"--status", c.status});
    start({device("P", DeviceKind::receipt, at.port())});
    const RawResponse r = print("printer=P&key=x");
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(json::parse(r.body)["code"], c.code) << r.body;
    EXPECT_TRUE(json::parse(r.body).contains("reason")) << r.body;
    // The key is free: nothing reached the paper.
    const std::optional<std::string> job = at.next_job();
    ASSERT_TRUE(job);
    EXPECT_EQ(job->find("image 8x1"), std::string::npos) << *job;
    server_->stop();
    server_.reset();
  }
}

TEST_F(NetworkPrinters, ALinkThatBreaksOrAPrinterThatIsNotThereSaysWhy) {
  test::VirtualPrinter& breaks = printer({"--status", "at byte 20: close"});
  start({device("Breaks", DeviceKind::receipt, breaks.port()),
         device("Gone", DeviceKind::receipt, 1),
         device("Quiet", DeviceKind::receipt, printer({"--no-process-id"}).port())});
  // A connection lost mid-send: print_failed, and the key stays with the job.
  std::string big(576 * 200 * 4, '\0');
  RawResponse r = send("POST", "/print?width=576&height=200&printer=Breaks&key=b", big);
  EXPECT_EQ(r.status, 502);
  json answer = json::parse(r.body);
  EXPECT_EQ(answer["code"], "print_failed") << r.body;
  EXPECT_EQ(answer["state"], "interrupted") << r.body;
  (void)breaks.next_job();
  r = send("POST", "/print?width=576&height=200&printer=Breaks&key=b", big);
  EXPECT_EQ(json::parse(r.body)["code"], "print_failed");
  EXPECT_EQ(json::parse(r.body)["job"], answer["job"]);
  // Nothing listens: at once, with the link's reason.
  r = print("printer=Gone");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, R"({"error":true,"code":"printer_unavailable","reason":"connection refused"})");
  // Busy with another sender: waited for until that one is done.
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket other(io);
    other.connect({boost::asio::ip::make_address("127.0.0.1"),
                   static_cast<std::uint16_t>(printers_[1]->port())});
    std::thread done([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      other.close();
    });
    const auto asked = std::chrono::steady_clock::now();
    r = print("printer=Quiet");
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(700));
    done.join();
    EXPECT_EQ(r.body, R"({"ok":true})");
    (void)printers_[1]->next_job();  // the other sender's, empty
  }
  // A model without GS ( H: after the wait the job is "sent".
  r = print("printer=Quiet&wait=1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body)["state"], "sent") << r.body;
}

TEST_F(NetworkPrinters, SensorsAndTheDrawerAsThePrinterTellsThem) {
  test::VirtualPrinter& counter =
      printer({"--status", "paper=near_end; on pulse: drawer=open; after 1500ms: drawer=closed"});
  start({device("Counter", DeviceKind::receipt, counter.port())});
  RawResponse r = send("GET", "/printers?detail=1");
  json printers = json::parse(r.body)["printers"];
  ASSERT_GE(printers.size(), 1u) << r.body;
  EXPECT_EQ(printers[0]["name"], "Counter");
  EXPECT_EQ(printers[0]["state"], "ready");
  EXPECT_EQ(printers[0]["reasons"], json::array({"paper_low"}));
  EXPECT_EQ(printers[0]["sensors"],
            json::parse(R"({"source":"printer","paper":"near_end",)"
                        R"("cover":"closed","drawer":"closed","online":true})"));
  EXPECT_EQ(send("GET", "/drawer?printer=Counter").body,
            R"({"printer":"Counter","drawer":"closed","source":"printer"})");
  ASSERT_EQ(send("POST", "/drawer?printer=Counter").status, 200);
  (void)next_job(counter);
  EXPECT_EQ(send("GET", "/drawer?printer=Counter").body,
            R"({"printer":"Counter","drawer":"open","source":"printer"})");
  // Long-polled until it is shut.
  EXPECT_EQ(send("GET", "/drawer?printer=Counter&wait_closed=10").body,
            R"({"printer":"Counter","drawer":"closed","source":"printer"})");
  // A system queue cannot tell; a name nothing has is not found.
  spooler_->set_printers({"Receipt"});
  EXPECT_EQ(send("GET", "/drawer?printer=Receipt").body,
            R"({"printer":"Receipt","source":"spooler"})");
  EXPECT_EQ(send("GET", "/drawer?printer=Nowhere").status, 404);
}

TEST_F(NetworkPrinters, LabelsGoOnlyToLabelPrintersAndNeverChangeThemForGood) {
  test::VirtualPrinter& labels = printer();
  test::VirtualPrinter& kitchen = printer();
  start({device("Labels", DeviceKind::label, labels.port(), json{{"languages", {"zpl"}}}),
         device("Kitchen", DeviceKind::receipt, kitchen.port())});
  const std::string zpl = "^XA^FO50,50^A0N,40,40^FDتفاح 1.234^FS^XZ\n";
  RawResponse r = send("POST", "/label?printer=Labels&lang=zpl&key=l1", zpl);
  EXPECT_EQ(r.status, 200) << r.body;
  std::string line = next_job(labels);
  EXPECT_NE(line.find("ZPL label"), std::string::npos) << line;
  // Saving the printer's settings for good is refused before anything is sent.
  r = send("POST", "/label?printer=Labels&lang=zpl", "^XA^JUS^XZ");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(json::parse(r.body)["code"], "label_refused");
  // A receipt printer takes no label, a label printer no receipt, and a
  // language the printer does not speak is refused.
  EXPECT_EQ(json::parse(send("POST", "/label?printer=Kitchen&lang=zpl", zpl).body)["code"],
            "not_label_printer");
  EXPECT_EQ(json::parse(print("printer=Labels").body)["code"], "not_receipt_printer");
  EXPECT_EQ(json::parse(send("POST", "/label?printer=Labels&lang=tspl", "CLS\r\n").body)["code"],
            "not_label_printer");
  // Nothing but the one good label reached any printer: the kitchen's first
  // job is the marker sent now.
  ASSERT_EQ(send("POST", "/drawer?printer=Kitchen").status, 200);
  line = next_job(kitchen);
  EXPECT_NE(line.find("job 1:"), std::string::npos) << line;
  EXPECT_NE(line.find("drawer pulse"), std::string::npos) << line;
}

TEST_F(NetworkPrinters, APageReachesNoAddressTheShopDidNotName) {
  test::VirtualPrinter& other = printer();
  start({});
  // An address or a host as a printer's name is only a name: the system's
  // spooler is asked for a queue of it, and nothing is sent to the address.
  for (const std::string& name : {"tcp://127.0.0.1:" + std::to_string(other.port()),
                                  "127.0.0.1:" + std::to_string(other.port())}) {
    const RawResponse r = print("printer=" + name);
    (void)r;
  }
  EXPECT_EQ(spooler_->prints().size(), 2u);
  // The printer saw no connection at all: its next job is a marker.
  test::VirtualPrinter& again = other;
  start({device("Marker", DeviceKind::receipt, again.port())});
  ASSERT_EQ(send("POST", "/drawer?printer=Marker").status, 200);
  const std::string line = next_job(again);
  EXPECT_NE(line.find("job 1:"), std::string::npos) << line;
}

// A USB printer's device node: a pseudo-terminal that socat joins to the
// virtual printer (the printer sees one long connection; each job opens and
// closes the device, as the USB link does).
TEST_F(NetworkPrinters, AUsbPrinterAnswersOnItsDeviceNode) {
  test::VirtualPrinter& usb = printer();
  fs::create_directories(folder_);
  const std::string node = folder_ + "/lp0";
  const std::string pty = "PTY,link=" + node + ",rawer,ignoreeof";
  const std::string tcp = "TCP:127.0.0.1:" + std::to_string(usb.port());
  char* argv[] = {const_cast<char*>("socat"), const_cast<char*>(pty.c_str()),
                  const_cast<char*>(tcp.c_str()), nullptr};
  pid_t socat = -1;
  ASSERT_EQ(posix_spawnp(&socat, "socat", nullptr, nullptr, argv, environ), 0);
  for (int i = 0; i < 100 && !fs::exists(node); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  DeviceConfig config;
  config.name = "Counter";
  config.address = UsbPrinterAddress{node};
  start({config});
  RawResponse r = print("printer=Counter&key=u1&wait=10");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["state"], "completed") << r.body;
  EXPECT_EQ(send("GET", "/drawer?printer=Counter").body,
            R"({"printer":"Counter","drawer":"closed","source":"printer"})");
  kill(socat, SIGTERM);
  waitpid(socat, nullptr, 0);
  // What reached the printer through the device node: the receipt.
  const std::string line = next_job(usb);
  EXPECT_NE(line.find("image 8x1 dots"), std::string::npos) << line;
}

}  // namespace
}  // namespace tevara::bridge
