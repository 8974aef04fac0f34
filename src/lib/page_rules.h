// What a page may make the window do: the one table of the window's page-side
// decisions, the same on every engine. A backend reports what its engine
// tells about an event (the address, the document's origin, whether it is
// the top-level document, whether a user gesture carries it) and does what
// the answer says; it decides nothing itself.
//
// Who is trusted: the shop (documents of the allowed server origin) and the
// start page (documents of the shell's asset origin). Everything else, an
// advertising frame, a page of another site, a local program on a loopback
// port, is a stranger: it gets nothing of the shell, freezes nothing, writes
// nothing and opens nothing.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/asset_origin.h"
#include "lib/navigation.h"
#include "lib/startup_checks.h"

namespace tevara {

// What the rules know of the shell at the moment of an event: its asset
// origin and the server origin that the navigation policy allows now.
struct PageScope {
  AssetOrigin assets;
  std::optional<std::string> allowed_origin;
};

// Whose document an origin is. The origin is the serialised one that the
// engine gives the document itself (its `window.origin`: for about:blank and
// srcdoc documents the origin they inherit, not their address), or, where an
// engine reports only an address, `address_origin` of it (lib/page_caller.h).
// "null" and the empty text are no origin: a stranger's.
enum class DocumentOwner {
  kShop,       // the allowed server origin
  kStartPage,  // the asset origin
  kStranger,   // anything else, an opaque origin included
};
DocumentOwner owner_of(std::string_view document_origin, const PageScope& scope);

// ---- Navigation -------------------------------------------------------------------

// What a backend does with a navigation or a new-window request.
enum class NavigationStep {
  kLoad,           // the frame loads the address
  kStay,           // cancelled; nothing opens, the window stays where it was
  kOpenInBrowser,  // cancelled; the address goes to the default browser
};

// The main frame: what the navigation policy (lib/navigation.h) allows
// loads; an address that belongs elsewhere goes to the default browser only
// when the navigation carries a user gesture (and, once per gesture, only
// when the window's GestureGate admits it); everything else stays.
NavigationStep main_frame_navigation(NavigationDecision verdict, bool user_gesture);
NavigationStep main_frame_navigation(std::string_view address, bool user_gesture,
                                     const PageScope& scope);

// A frame inside a page: frames are the page's business, except for what
// the policy refuses outright (other schemes, about: other than about:blank,
// the asset host in any form but the asset origin: on another scheme or
// port, with user info or trailing dots). Never opens anything.
NavigationStep frame_navigation(NavigationDecision verdict);
NavigationStep frame_navigation(std::string_view address, const PageScope& scope);

// A request for a new window (window.open, target=_blank, a form with a
// target): never an engine window. With a user gesture an http(s) address
// that is not on the asset host goes to the default browser; anything else
// stays.
NavigationStep new_window(std::string_view address, bool user_gesture, const PageScope& scope);

// Once per gesture: the rule browsers use for popups. A gesture admits one
// opening of the default browser; a second one needs a new gesture.
//
// A backend that sees the window's user input (a pointer press, a key press,
// a touch) reports each with `note_input`; then an opening needs an input
// since the last opening. An engine that only flags the navigation itself
// (`sees_input` false) gets one opening per flagged navigation, at most one
// per kGestureSpacing.
class GestureGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kGestureSpacing{1000};

  explicit GestureGate(bool sees_input) : sees_input_(sees_input) {}

  void note_input() { fresh_input_ = true; }
  // Whether an opening that the engine flags with `user_gesture` goes ahead;
  // one that does uses the gesture up.
  bool admit(bool user_gesture, Clock::time_point now = Clock::now());

 private:
  bool sees_input_;
  bool fresh_input_ = false;
  std::optional<Clock::time_point> last_opening_;
};

// ---- The desktop object and the page interface --------------------------------------

// Whether a document gets the desktop object and the page interface: the
// top-level document only, of the shop or the start page, judged by its own
// origin when it is created.
bool gets_shell_objects(std::string_view document_origin, bool top_level, const PageScope& scope);

// ---- Script dialogs ----------------------------------------------------------------

enum class ScriptDialogKind { kAlert, kConfirm, kPrompt, kBeforeUnload };

// The page's answer: `accepted` is confirm's value (alert: true, the dialog
// dismissed; beforeunload: true, the page may go); `text` is prompt's value,
// none for null.
struct ScriptDialogAnswer {
  bool accepted = false;
  std::optional<std::string> text;
};

// Whether the shell shows a dialog (right to left, caption kCaption, the
// buttons of the words table below): only for the top-level document of the
// shop or the start page.
bool shows_script_dialog(std::string_view document_origin, bool top_level, const PageScope& scope);

// The answer given at once, without showing anything, to a dialog that the
// shell does not show: alert dismissed, confirm false, prompt null,
// beforeunload lets the page go (a stranger cannot hold the window).
ScriptDialogAnswer unshown_dialog_answer(ScriptDialogKind kind);

// ---- Downloads ---------------------------------------------------------------------

enum class DownloadStep {
  kAskWhereToSave,  // a Save dialog; saved only where the user picks, else cancelled
  kCancel,          // cancelled, nothing written
};

// Only a document of the shop downloads, and only through a Save dialog.
DownloadStep download(std::string_view document_origin, const PageScope& scope);

// The name offered in the Save dialog for the engine's suggestion: its last
// path segment, without control characters, leading dots or characters
// that no file name may hold; "download" when nothing is left.
std::string offered_file_name(std::string_view suggested);

// ---- Permissions -------------------------------------------------------------------

enum class PermissionKind {
  kLoopbackNetwork,  // Local Network Access to the loopback interface
  kLocalNetwork,     // Local Network Access to the rest of the local network
  kOther,            // camera, microphone, location, notifications, clipboard ...
};

enum class PermissionState {
  kEngineDefault,  // the engine does what it would do (a prompt, its default)
  kAllow,
  kDeny,  // without a prompt
};

struct PermissionAnswer {
  PermissionState state = PermissionState::kDeny;
  // Whether the engine may keep the answer in the profile for later runs.
  bool saved_in_profile = false;
};

// Requests of strangers are denied without a prompt. The shop keeps the
// engine's default, except Local Network Access: the loopback (its bridge)
// granted, the rest of the local network denied. The start page is granted
// Local Network Access, loopback and local network (its probe of the saved
// server, which may be on this machine or the shop's network), and nothing
// else. Only the shop's loopback grant may be kept in the profile.
PermissionAnswer permission(std::string_view requesting_origin, PermissionKind kind,
                            const PageScope& scope);

// ---- The asset host's request filter -----------------------------------------------

// Wildcard patterns ("*" matches any run of characters, everything else
// itself, case-insensitively) that together match the serialised address of
// every request whose host is the asset host in any spelling that
// AssetOrigin::is_host_of names it by (trailing dots included), on any
// scheme, port and with any user info. A backend whose engine intercepts
// requests by such patterns (WebView2) registers all of them and lets
// `route_page_request` (platform/shell_core.h) answer: the asset origin
// itself, and 404 for the host's other forms, so that no other server
// answers for the asset host. The patterns may match more than the host;
// what they match besides it goes on to the network as usual.
std::vector<std::string> asset_request_filters(const AssetOrigin& assets);

// Whether `text` matches `pattern` in the patterns' sense above.
bool wildcard_matches(std::string_view pattern, std::string_view text);

// ---- The words the cashier sees ------------------------------------------------------

// Every text the shell itself puts on the window for a page: the caption of
// its dialogs and their buttons. (The dialogs' messages are the page's own.)
namespace page_words {
inline constexpr std::string_view kCaption = startup::kCaption;  // "تيفارا"
inline constexpr std::string_view kOk = "موافق";
inline constexpr std::string_view kCancel = "إلغاء";
inline constexpr std::string_view kLeaveQuestion = "هل تريد مغادرة هذه الصفحة؟";
inline constexpr std::string_view kLeaveDetail = "قد لا تُحفظ التغييرات التي أجريتها.";
inline constexpr std::string_view kLeave = "مغادرة";
inline constexpr std::string_view kStay = "البقاء";
inline constexpr std::string_view kSaveTitle = "حفظ الملف";
inline constexpr std::string_view kSave = "حفظ";
}  // namespace page_words

}  // namespace tevara
