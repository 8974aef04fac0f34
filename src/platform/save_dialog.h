// The shell's own Save dialog, for a file the shell writes itself (the
// support file, a crash report): the user picks the folder and the name.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tevara::platform {

// Asks where to save, with `title` and the name offered, in the user's
// documents folder, over the shell's active window. On the main thread only
// (it runs the dialog's own loop). None when the user cancels.
std::optional<std::filesystem::path> ask_where_to_save(std::string_view title,
                                                       std::string_view offered_name);

}  // namespace tevara::platform
