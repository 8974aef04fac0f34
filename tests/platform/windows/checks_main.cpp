// The start of the shell's main: the machine checks, then status 3 when the
// start would go on. A failed web engine probe ends with status 0.
#include "platform/machine_checks.h"

int main() {
  if (!tevara::platform::run_machine_checks()) return 0;
  return 3;
}
