// Windows: the common Save dialog (comdlg32, as on Windows 7), owned by the
// shell's active window, starting in the user's documents folder.
#include "platform/save_dialog.h"

#include <windows.h>
// (kept apart so that include sorting leaves the order)
#include <commdlg.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/windows/known_folders.h"
#include "platform/windows/text.h"

namespace tevara::platform {

std::optional<std::filesystem::path> ask_where_to_save(std::string_view title,
                                                       std::string_view offered_name) {
  const std::wstring name = windows::wide(offered_name);
  std::vector<wchar_t> buffer(32768, L'\0');
  std::copy_n(name.begin(), std::min(name.size(), buffer.size() - 1), buffer.begin());
  Result<std::filesystem::path> documents = windows::known_folder(FOLDERID_Documents);
  const std::wstring folder = documents.ok() ? documents->wstring() : std::wstring();
  const std::wstring caption = windows::wide(title);
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = GetActiveWindow();
  dialog.lpstrFile = buffer.data();
  dialog.nMaxFile = static_cast<DWORD>(buffer.size());
  dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  dialog.lpstrTitle = caption.c_str();
  dialog.Flags =
      OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
  if (!GetSaveFileNameW(&dialog)) return std::nullopt;
  return std::filesystem::path(std::wstring(buffer.data()));
}

}  // namespace tevara::platform
