// A receipt to a network printer through the bridge, against writing the
// same bytes to the same printer from a plain socket client, in one run.
// The printer is the virtual printer beside the program (run_with_peer.sh:
// TEVARA_LINK_PEER). Each sample ends when the printer has taken every byte:
// the bridge's answer (it reads the printer's status after the job), and
// for the plain client the answer to a DLE EOT sent after the bytes. The two
// alternate; the medians and their ratio are printed.
//
//   bash tests/platform/links/run_with_peer.sh
//       build/linux/tools/virtual-printer/tevara-virtual-printer --port 0 --out /tmp/bench --
//       build/linux/tests/bench/tevara_network_print_bench [SAMPLES]
// (one command line).
#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge_services.h"
#include "bridge/bridge.h"
#include "escpos/escpos.h"
#include "platform/device_link.h"
#include "raw_http.h"
#include "recording_services.h"

namespace {

using namespace tevara;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

constexpr std::uint64_t kWidth = 576, kHeight = 1200;
constexpr char kToken[] = "0123456789abcdef0123456789abcdef";
constexpr char kOrigin[] = "https://shop.example.com";

std::string receipt_pixels() {
  std::string px(kWidth * kHeight * 4, '\0');
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    const bool ink = (i / 4 / kWidth) % 24 < 12 && rng() % 3 == 0;
    const char v = ink ? 0 : static_cast<char>(255);
    px[i] = px[i + 1] = px[i + 2] = v;
    px[i + 3] = static_cast<char>(255);
  }
  return px;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::atoi(argv[1]) : 30;
  const char* peer = std::getenv("TEVARA_LINK_PEER");
  if (!peer) {
    std::fprintf(stderr, "no printer beside the bench (TEVARA_LINK_PEER)\n");
    return 2;
  }
  const std::string address = peer;
  const std::string host = address.substr(0, address.rfind(':'));
  const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));

  DeviceConfig kitchen;
  kitchen.name = "Kitchen";
  kitchen.address = TcpAddress{host, port};
  auto spooler = std::make_shared<bridge::testing::RecordingServices>();
  auto printing = std::make_shared<spooler::PrintService>(spooler, nullptr);
  printing->set_devices(
      {std::make_shared<spooler::DevicePrinter>(kitchen, platform::open_device_link)});
  auto server = bridge::start_bridge_server(std::make_shared<AccessState>(kToken, kOrigin),
                                            app::bridge_routes(printing, spooler),
                                            {.first_port = 28951, .last_port = 28959});
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().text().c_str());
    return 1;
  }
  const std::string pixels = receipt_pixels();
  const escpos::Bytes stream =
      escpos::encode_receipt(kWidth, kHeight,
                             {reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size()},
                             {})
          .value();
  const std::string request =
      bridge::testing::http_request((*server)->port(), "POST",
                                    "/print?width=" + std::to_string(kWidth) +
                                        "&height=" + std::to_string(kHeight) + "&printer=Kitchen",
                                    {{"Origin", kOrigin}, {"x-tevara-token", kToken}}, pixels);

  // The bridge's own share: the same request to a printer that only records
  // (the system's spooler stand-in), no network printer behind it.
  const std::string recorded =
      bridge::testing::http_request((*server)->port(), "POST",
                                    "/print?width=" + std::to_string(kWidth) +
                                        "&height=" + std::to_string(kHeight) + "&printer=Recorder",
                                    {{"Origin", kOrigin}, {"x-tevara-token", kToken}}, pixels);
  std::vector<double> bridge_ms, plain_ms, recorded_ms;
  // Between two samples the printer finishes its last job (it writes the
  // job's files once the connection has ended): each sample starts at an
  // idle printer.
  const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); };
  for (int i = 0; i < samples; ++i) {
    settle();
    auto start = Clock::now();
    auto answer = bridge::testing::roundtrip((*server)->port(), request);
    if (!answer || answer->status != 200) {
      std::fprintf(stderr, "the print failed: %s\n", answer ? answer->body.c_str() : "no answer");
      return 1;
    }
    bridge_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

    settle();
    start = Clock::now();
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address(host), port});
    asio::write(socket, asio::buffer(stream));
    // The same status round as the shell's before and after the job.
    const std::uint8_t ask[] = {0x10, 0x04, 0x01, 0x10, 0x04, 0x02, 0x10, 0x04, 0x04};
    std::uint8_t replies[3];
    asio::write(socket, asio::buffer(ask));
    asio::read(socket, asio::buffer(replies));
    asio::write(socket, asio::buffer(stream));
    asio::write(socket, asio::buffer(ask));
    asio::read(socket, asio::buffer(replies));
    socket.close();
    plain_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());

    start = Clock::now();
    answer = bridge::testing::roundtrip((*server)->port(), recorded);
    recorded_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const double ours = median(bridge_ms), plain = median(plain_ms), own = median(recorded_ms);
  std::printf("receipt %llux%llu (%zu bytes of ESC/POS), %d samples each\n",
              static_cast<unsigned long long>(kWidth), static_cast<unsigned long long>(kHeight),
              stream.size(), samples);
  std::printf("through the bridge: median %.2f ms\nplain socket client: median %.2f ms\n", ours,
              plain);
  std::printf("ratio: %.2fx\n", ours / plain);
  std::printf("the bridge's own share (the same request to a recording printer): %.2f ms\n", own);
  (*server)->stop();
  return 0;
}
