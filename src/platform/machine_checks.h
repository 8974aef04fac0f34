// The machine checks that run first thing in main, before anything else of
// the shell exists: the web engine probe (Windows, with a fixed runtime
// folder), the clock check and the root certificate check (Windows, with a
// fixed runtime folder). Their dialogs are modal and owner-less.
#pragma once

namespace tevara::platform {

// False when the web engine probe failed and its dialog has been shown: the
// process must then end with exit status 0. True in every other case, also
// after a clock or certificate dialog.
bool run_machine_checks();

}  // namespace tevara::platform
