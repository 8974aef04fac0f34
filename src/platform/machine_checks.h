// The machine checks that run first thing in main, before anything else of
// the shell exists: the web engine probe (Windows, with a fixed runtime
// folder), the clock check and the root certificate check (Windows, with a
// fixed runtime folder). Their dialogs are modal and owner-less.
#pragma once

#include <vector>

#include "lib/startup_checks.h"
#include "lib/support.h"

namespace tevara::platform {

// Shows one start-up dialog, modal and owner-less, right-to-left, captioned
// "تيفارا"; returns the button pressed as Windows numbers it (1 OK, 6 Yes,
// 7 No). Windows: MessageBoxW. Linux: a GTK message dialog (returns 0 when
// there is no display).
int show_startup_dialog(const startup::Dialog& dialog);

// False when the web engine probe failed and its dialog has been shown: the
// process must then end with exit status 0. True in every other case, also
// after a clock or certificate dialog. `results` gets each check's outcome
// ("runtime", "clock", "roots"), for the log and the support view.
bool run_machine_checks(std::vector<CheckResult>& results);
inline bool run_machine_checks() {
  std::vector<CheckResult> results;
  return run_machine_checks(results);
}

}  // namespace tevara::platform
