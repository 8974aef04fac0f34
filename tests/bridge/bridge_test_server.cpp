// A real bridge with a recording host, for the browser test and the load
// script. Usage: tevara_bridge_test_server <allowed origin> <first port> <last port>
// Prints "<port> <token>" on the first line, then one line per host call:
//   print_raw <printer or -> <hex bytes>
//   list_printers
// and runs until its standard input closes.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "bridge/bridge.h"

namespace {

class PrintingHost : public tevara::bridge::BridgeHost {
 public:
  tevara::Status print_raw(const std::optional<std::string>& printer,
                           std::span<const std::uint8_t> bytes) override {
    std::string hex;
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::uint8_t b : bytes) {
      hex += kHex[b >> 4];
      hex += kHex[b & 15];
    }
    std::lock_guard lock(mutex_);
    std::cout << "print_raw " << (printer ? *printer : "-") << ' ' << hex << std::endl;
    return {};
  }
  std::vector<std::string> list_printers() override {
    std::lock_guard lock(mutex_);
    std::cout << "list_printers" << std::endl;
    return {"Receipt"};
  }
  std::optional<std::string> staged_update_version() override { return std::nullopt; }
  tevara::Status install_staged_update() override { return tevara::fail("no_update"); }

 private:
  std::mutex mutex_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: " << argv[0] << " <allowed origin> <first port> <last port>\n";
    return 2;
  }
  auto token = tevara::bridge::make_bridge_token();
  if (!token.ok()) {
    std::cerr << token.error() << '\n';
    return 1;
  }
  auto access = std::make_shared<tevara::AccessState>(*token, argv[1]);
  tevara::bridge::BridgeOptions options;
  options.first_port = static_cast<std::uint16_t>(std::stoi(argv[2]));
  options.last_port = static_cast<std::uint16_t>(std::stoi(argv[3]));
  auto server =
      tevara::bridge::start_bridge_server(access, std::make_shared<PrintingHost>(), options);
  if (!server) {
    std::cerr << "no free port\n";
    return 1;
  }
  std::cout << server->port() << ' ' << *token << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server->stop();
  return 0;
}
