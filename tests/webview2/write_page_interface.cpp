// Writes the Windows page interface script, as the shell registers it for the
// asset origin, to the file named by the first argument.
#include <cstdio>
#include <fstream>

#include "lib/manifest.h"
#include "platform/windows/webview_support.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const auto& app = tevara::manifest();
  const std::string origin = std::string(app.asset_scheme) + "://" + std::string(app.asset_host);
  std::ofstream out(argv[1], std::ios::binary);
  out << tevara::platform::win::page_interface_script(origin);
  return out.good() ? 0 : 1;
}
