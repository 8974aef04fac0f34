// Starting programs and verbs through the shell (ShellExecuteExW).
#pragma once

#include <windows.h>

#include <string>

#include "lib/result.h"

namespace tevara::platform::windows {

// Runs `verb` ("open", "runas") on `file` with `parameters`, shown with
// `show` (SW_SHOW, SW_HIDE), in a COM apartment since the shell's verbs may
// use COM. The started process's handle (the caller closes it; null when
// the verb started none), or the failure, which the caller reports: the
// system shows no message box of its own (SEE_MASK_FLAG_NO_UI).
Result<HANDLE> shell_execute(const wchar_t* verb, const std::wstring& file,
                             const std::wstring& parameters, int show);

}  // namespace tevara::platform::windows
