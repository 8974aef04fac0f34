// A shell that only saves its settings: it reads config.json through the
// store, then sets the next server address again and again, each save a
// whole load, change and save of the real store, until it is killed. After
// its first save it writes one line to standard output.
//
//   tevara_settings_writer   (the store's folder comes from XDG_CONFIG_HOME)
#include <unistd.h>

#include <cstdio>
#include <string>

#include "lib/commands.h"
#include "lib/settings.h"
#include "platform/settings_files.h"
#include "settings_fault.h"

int main() {
  tevara::platform::OsSettingsFiles files;
  const auto path = tevara::config_path(files);
  if (!path) return 2;
  unsigned long number = tevara::test::address_number(tevara::load_config(files, *path));
  for (bool first = true;; first = false) {
    const auto saved = tevara::set_server_url(files, nullptr, tevara::test::address(++number));
    if (!saved) {
      std::fprintf(stderr, "save failed: %s\n", saved.error().c_str());
      return 1;
    }
    if (first) {
      std::fputs("saving\n", stdout);
      std::fflush(stdout);
    }
  }
}
