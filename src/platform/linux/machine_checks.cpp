// Linux: the clock check only; the web engine is the system's WebKitGTK and
// the trusted roots are the system's own.
#include "platform/machine_checks.h"

#include <gtk/gtk.h>

#include <ctime>

#include "lib/manifest.h"
#include "lib/startup_checks.h"

namespace tevara::platform {
namespace {

std::uint64_t now_filetime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::int64_t ft = static_cast<std::int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 +
                    startup::kFiletimeOfUnixEpoch;
  return ft < 0 ? 0 : static_cast<std::uint64_t>(ft);
}

void show_dialog(const startup::Dialog& dialog) {
  if (!gtk_init_check(nullptr, nullptr)) return;  // no display: nothing to show
  gtk_widget_set_default_direction(GTK_TEXT_DIR_RTL);
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                          GTK_BUTTONS_OK, "%s", dialog.text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), std::string(startup::kCaption).c_str());
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace

bool run_machine_checks() {
  std::int64_t threshold = startup::clock_threshold_filetime(manifest().build_epoch);
  if (startup::clock_is_behind(now_filetime(), threshold)) show_dialog(startup::clock_dialog());
  return true;
}

}  // namespace tevara::platform
