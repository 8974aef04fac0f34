// Windows: the common Save dialog (comdlg32, as on Windows 7), owned by the
// shell's active window; the shell's own files start in the user's documents
// folder.
#include "platform/save_dialog.h"

#include <windows.h>
// (kept apart so that include sorting leaves the order)
#include <commdlg.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/windows/known_folders.h"
#include "platform/windows/save_dialog_windows.h"
#include "platform/windows/text.h"

namespace tevara::platform {
namespace windows {

std::wstring save_file_dialog(HWND owner, const std::wstring& title, const std::wstring& name,
                              const std::wstring& folder) {
  std::vector<wchar_t> buffer(32768, L'\0');
  std::copy_n(name.begin(), std::min(name.size(), buffer.size() - 1), buffer.begin());
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFile = buffer.data();
  dialog.nMaxFile = static_cast<DWORD>(buffer.size());
  dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  dialog.lpstrTitle = title.c_str();
  dialog.Flags =
      OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
  if (!GetSaveFileNameW(&dialog)) return {};
  return buffer.data();
}

}  // namespace windows

std::optional<std::filesystem::path> ask_where_to_save(std::string_view title,
                                                       std::string_view offered_name) {
  Result<std::filesystem::path> documents = windows::known_folder(FOLDERID_Documents);
  const std::wstring chosen = windows::save_file_dialog(
      GetActiveWindow(), windows::wide(title), windows::wide(offered_name),
      documents.ok() ? documents->wstring() : std::wstring());
  if (chosen.empty()) return std::nullopt;
  return std::filesystem::path(chosen);
}

}  // namespace tevara::platform
