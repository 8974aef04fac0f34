// Linux: a GTK file chooser (the desktop's own through its portal, where
// there is one), modal over the shell's window.
#include "platform/save_dialog.h"

#include <gtk/gtk.h>

#include <string>

#include "lib/page_rules.h"

namespace tevara::platform {
namespace {

// The shell's visible top-level window that has the focus, else the first
// visible one.
GtkWindow* shell_window() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* it = windows; it; it = it->next) {
    GtkWindow* window = GTK_WINDOW(it->data);
    if (!gtk_widget_get_visible(GTK_WIDGET(window))) continue;
    if (gtk_window_is_active(window)) {
      found = window;
      break;
    }
    if (!found) found = window;
  }
  g_list_free(windows);
  return found;
}

}  // namespace

std::optional<std::filesystem::path> ask_where_to_save(std::string_view title,
                                                       std::string_view offered_name) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      std::string(title).c_str(), shell_window(), GTK_FILE_CHOOSER_ACTION_SAVE,
      std::string(page_words::kSave).c_str(), std::string(page_words::kCancel).c_str());
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  gtk_file_chooser_set_current_folder(files, documents ? documents : g_get_home_dir());
  gtk_file_chooser_set_current_name(files, std::string(offered_name).c_str());
  std::optional<std::filesystem::path> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(files)) {
      chosen = std::filesystem::path(path);
      g_free(path);
    }
  }
  g_object_unref(chooser);
  return chosen;
}

}  // namespace tevara::platform
