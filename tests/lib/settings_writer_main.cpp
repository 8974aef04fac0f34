// A shell that only saves its settings: it reads the settings file through
// the store, then saves the next numbered server address again and again,
// each a whole load, change and save of the real store, until it is killed.
// After its first save it writes one line to standard output.
//
//   tevara_settings_writer PATH-OF-CONFIG.JSON
#include <cstdio>
#include <string>

#include "lib/settings.h"
#include "platform/settings_files.h"
#include "settings_fault.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  tevara::platform::OsSettingsFiles files;
  const std::filesystem::path path = std::filesystem::path(argv[1]);
  for (bool first = true;; first = false) {
    tevara::AppConfig config = tevara::load_config(files, path);
    config.server_url = tevara::test::address(tevara::test::address_number(config) + 1);
    const tevara::Status saved = tevara::save_config(files, path, config);
    if (!saved) {
      std::fprintf(stderr, "save failed: %s\n", saved.error().text().c_str());
      return 1;
    }
    if (first) {
      std::fputs("saving\n", stdout);
      std::fflush(stdout);
    }
  }
}
