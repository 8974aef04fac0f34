// Linux: the clock check only; the web engine is the system's WebKitGTK and
// the trusted roots are the system's own.
#include "platform/machine_checks.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <ctime>
#include <string>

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

}  // namespace

int show_startup_dialog(const startup::Dialog& dialog) {
  if (!gtk_init_check(nullptr, nullptr)) return 0;  // no display: nothing to show
  gtk_widget_set_default_direction(GTK_TEXT_DIR_RTL);
  const unsigned icon = dialog.style & 0xF0;
  const bool question = (dialog.style & 0x0F) == 0x04;  // MB_YESNO
  GtkMessageType type = icon == 0x10   ? GTK_MESSAGE_ERROR
                        : icon == 0x40 ? GTK_MESSAGE_INFO
                                       : GTK_MESSAGE_WARNING;
  GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type,
                                          question ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s",
                                          dialog.text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), std::string(startup::kCaption).c_str());
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  const int response = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  while (gtk_events_pending()) gtk_main_iteration();
  if (response == GTK_RESPONSE_YES) return 6;  // IDYES
  if (response == GTK_RESPONSE_NO) return 7;   // IDNO
  return question ? 7 : 1;                     // closing a question means No; IDOK
}

bool run_machine_checks(std::vector<CheckResult>& results) {
  results.push_back({"runtime", "ok",
                     "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
                         std::to_string(webkit_get_minor_version()) + "." +
                         std::to_string(webkit_get_micro_version())});
  std::int64_t threshold = startup::clock_threshold_filetime(manifest().build_epoch);
  const bool behind = startup::clock_is_behind(now_filetime(), threshold);
  if (behind) show_startup_dialog(startup::clock_dialog());
  results.push_back(clock_check_result(behind));
  results.push_back({"roots", "not_checked", "the system's trusted roots"});
  return true;
}

}  // namespace tevara::platform
