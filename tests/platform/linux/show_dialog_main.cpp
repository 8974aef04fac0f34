// Shows one start-up dialog and prints the answer: show_dialog_main clock|question|engine
#include <cstdio>
#include <string>

#include "platform/machine_checks.h"

int main(int argc, char** argv) {
  using namespace tevara::startup;
  const std::string which = argc > 1 ? argv[1] : "clock";
  Dialog dialog = which == "question" ? question_dialog()
                  : which == "engine"
                      ? engine_error_dialog(0x80070002u, "6.1.7601 Service Pack 1", false,
                                            "C:\\Program Files\\Tevara\\webview2-fixed")
                      : clock_dialog();
  std::printf("answer %d\n", tevara::platform::show_startup_dialog(dialog));
  return 0;
}
