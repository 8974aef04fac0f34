// A program that installs the shell's crash handling in the folder it is
// given, begins its run record there as the shell does, and then really
// crashes, the way it is told: "access" (an access
// violation), "terminate" (an exception nobody catches, on a thread of its
// own).
#include <windows.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "platform/crash_reports.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  tevara::platform::install_crash_handler(argv[1]);
  (void)tevara::platform::RunRecord(argv[1]).begin();
  const std::wstring how = argv[2];
  if (how == L"access") *static_cast<volatile int*>(nullptr) = 1;
  if (how == L"terminate") {
    std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
  }
  return 0;
}
