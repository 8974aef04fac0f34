// Path segments: single and double dot segments (with their %2e forms) and
// the Windows drive letter rules of file URLs.
#include "lib/url/internal.h"

namespace tevara::url::detail {

bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || (segment.size() == 3 && starts_with_ignoring_ascii_case(segment, "%2e"));
}

bool is_double_dot_segment(std::string_view segment) {
  const auto is_dot = [](std::string_view part) {
    return part == "." || (part.size() == 3 && starts_with_ignoring_ascii_case(part, "%2e"));
  };
  switch (segment.size()) {
    case 2:  // ..
      return segment == "..";
    case 4:  // .%2e or %2e.
      return (segment[0] == '.' && is_dot(segment.substr(1))) ||
             (segment[3] == '.' && is_dot(segment.substr(0, 3)));
    case 6:  // %2e%2e
      return is_dot(segment.substr(0, 3)) && is_dot(segment.substr(3));
    default:
      return false;
  }
}

bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && text[1] == ':';
}

void shorten_path(std::string_view scheme, std::vector<std::string>& path) {
  if (scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
  if (!path.empty()) path.pop_back();
}

}  // namespace tevara::url::detail
