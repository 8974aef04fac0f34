// The shell's bridge with the shell's own native host (the system spooler,
// an updater with an empty pending update slot), for the tests of the
// JavaScript client. Usage:
//   tevara_native_bridge_server <allowed origin> <first port> <last port>
// Prints "<port> <token>" and runs until its standard input closes. The
// spooler is CUPS as libcups finds it: point CUPS_SERVER at a private
// scheduler (tools/receipt-printer.sh).
#include <iostream>
#include <string>

#include "app/native_host.h"
#include "bridge/bridge.h"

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
  auto host = std::make_shared<tevara::app::NativeHost>(tevara::spooler::make_system_spooler(),
                                                        tevara::updater::make_updater());
  tevara::bridge::BridgeOptions options;
  options.first_port = static_cast<std::uint16_t>(std::stoi(argv[2]));
  options.last_port = static_cast<std::uint16_t>(std::stoi(argv[3]));
  auto server = tevara::bridge::start_bridge_server(access, host, options);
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
