// Writes the Windows page interface script, as the shell registers it for the
// asset origin, to the file named by the first argument.
#include <cstdio>
#include <fstream>

#include "lib/manifest.h"
#include "platform/windows/webview_support.h"

// What the start page reads from window.__TEVARA__.info (page_interface_check.js
// expects exactly this).
constexpr char kPageInfo[] = R"({"default_server_host":"app.tevara.example"})";

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ofstream out(argv[1], std::ios::binary);
  out << tevara::platform::windows::page_interface_script(tevara::manifest().asset_origin,
                                                          kPageInfo);
  return out.good() ? 0 : 1;
}
