#include "platform/windows/shell_execute.h"

#include <shellapi.h>

#include "platform/windows/com.h"
#include "platform/windows/text.h"

namespace tevara::platform::windows {

Result<HANDLE> shell_execute(const wchar_t* verb, const std::wstring& file,
                             const std::wstring& parameters, int show) {
  const ComApartment apartment(COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // Every caller reports a failure itself: no system message box first.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = verb;
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = show;
  if (!ShellExecuteExW(&info)) {
    return fail(Code::system, "ShellExecuteExW failed: " + error_text(GetLastError()));
  }
  return info.hProcess;
}

}  // namespace tevara::platform::windows
