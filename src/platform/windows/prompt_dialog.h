// The shell's own prompt box for a page's prompt(): the page's message, a
// text field holding its default text, OK and Cancel, right to left, with
// the shell's caption. MessageBoxW has no text field.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace tevara::platform::windows {

// The control id of the text field (the common dialogs' edt1).
inline constexpr int kPromptFieldId = 0x480;

// Shows the box modally over `owner`; the field's text after OK, none after
// Cancel or when the box cannot be shown.
std::optional<std::string> prompt_box(HWND owner, std::string_view message,
                                      std::string_view default_text);

}  // namespace tevara::platform::windows
