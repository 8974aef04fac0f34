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
#include <cstddef>
#include <optional>
#include <span>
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

// ---- Who asks ----------------------------------------------------------------------

// Who started a main-frame navigation or a download: a document, or the
// window itself (the shell's own loads, the user's reload or history step),
// which no page can be. A navigation or download that nothing proves to be
// the shop's, the start page's or the window's is a stranger's.
enum class Initiator {
  kShop,
  kStartPage,
  kStranger,
  kWindow,
};
Initiator initiator_of(DocumentOwner owner);

// How long a user's press in a document counts as the reason of what
// follows it (a browser's transient user activation).
inline constexpr std::chrono::milliseconds kInputLifetime{1500};

// What an engine that sends a navigation's request from the page's own
// process (WebKitGTK) tells about who asked for it, just before the request
// leaves.
struct RequestEvidence {
  // "Referer": the address (or origin) of the document that asked; a page
  // may leave it out but cannot point it at another origin.
  std::optional<std::string_view> referrer = std::nullopt;
  // "Sec-Fetch-Site", where the engine sends fetch metadata (to https and
  // loopback addresses): how the asking document's origin stands to the
  // request's ("same-origin", "same-site", "cross-site"), or "none" when no
  // document asked (the window).
  std::optional<std::string_view> fetch_site = std::nullopt;
  // The origin of the document the frame shows now; empty before its first.
  std::string_view current_document = {};
  // Whose document the user last pressed in, when that was less than
  // kInputLifetime ago.
  std::optional<DocumentOwner> last_input = std::nullopt;
  // The shell loads this address itself.
  bool shells_own = false;
};

// Who asked for a main-frame request of `address`, in this order: the
// shell's own load; a same-origin request (the address's own origin); no
// document ("none"); the referrer's origin; a request from another origin
// than the address's when the address is the shop's or the start page's
// (the document shown, if it is trusted and not the address's owner, else a
// stranger); a blob: address (the origin that made it); the window's first
// document (the window); a document shown by the start page, which holds no
// frames (the start page); the document of the user's last press; else a
// stranger.
Initiator request_initiator(std::string_view address, const RequestEvidence& evidence,
                            const PageScope& scope);

// What the trusted documents of a window said they were about to navigate to,
// just before their engine started the navigation: for an engine that names
// no initiator (WebView2), whose trusted documents announce each navigation
// they start (their navigation API's "navigate" event) before it leaves. A
// notice answers for one navigation to exactly its address and lasts
// kLifetime; the oldest of more than kMost goes first; a stranger's notice is
// not kept.
class NavigationNotices {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kLifetime{2000};
  static constexpr std::size_t kMost = 16;

  void note(std::string address, DocumentOwner by, Clock::time_point now = Clock::now());
  // The announcer of `address`, its notice used up; kStranger without one.
  Initiator take(std::string_view address, Clock::time_point now = Clock::now());

 private:
  struct Notice {
    std::string address;
    DocumentOwner by;
    Clock::time_point at;
  };
  std::vector<Notice> notices_;
};

// How the notices reach the shell: every document runs the notice script
// before its own scripts, which in a trusted document announces each
// navigation that it starts (its navigation API's "navigate" event, which an
// engine fires only for navigations that a document of the same origin
// starts) with a synchronous POST of the destination's address to
// kNavigationNoticePath on the asset origin; the document waits until the
// shell has taken the notice. The origins are written into the text: build it
// again when the scope changes.
inline constexpr std::string_view kNavigationNoticePath = "/__tevara__/navigating";
std::string navigation_notice_script(const PageScope& scope);

// A request as the engine reported it to the shell.
struct NoticeRequest {
  std::string_view method;
  std::string_view address;
  std::optional<std::string_view> origin_header = std::nullopt;
  std::optional<std::string_view> referer_header = std::nullopt;
  std::string_view body = {};
};

struct NavigationNotice {
  std::string address;  // the destination, as the document announced it
  DocumentOwner by;     // the announcing document, by the caller the engine reported (page_caller)
};

// The notice that `request` carries; none for a request that is not one (not
// a POST to the notice address on the asset origin exactly, or a body that is
// no address or longer than kMaxNoticeAddress).
inline constexpr std::size_t kMaxNoticeAddress = 64 * 1024;
std::optional<NavigationNotice> read_navigation_notice(const NoticeRequest& request,
                                                       const PageScope& scope);

// ---- Navigation -------------------------------------------------------------------

// What a backend does with a navigation or a new-window request.
enum class NavigationStep {
  kLoad,           // the frame loads the address
  kStay,           // cancelled; nothing opens, the window stays where it was
  kOpenInBrowser,  // cancelled; the address goes to the default browser
};

// The main frame: a navigation that a stranger started stays, whatever its
// address (a stranger's frame never moves the window, nor opens anything);
// otherwise what the navigation policy (lib/navigation.h) allows loads, an
// address that belongs elsewhere goes to the default browser only when the
// navigation carries a user gesture (and, once per gesture, only when the
// window's GestureGate admits it), and everything else stays.
NavigationStep main_frame_navigation(NavigationDecision verdict, bool user_gesture,
                                     Initiator initiator);
NavigationStep main_frame_navigation(std::string_view address, bool user_gesture,
                                     Initiator initiator, const PageScope& scope);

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
// shop or the start page (EngineUi::kScriptDialog).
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

// Only a download that a document of the shop started is saved, and only
// through a Save dialog; what it fetches does not matter.
DownloadStep download(Initiator started_by);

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

// ---- The engine's own UI -----------------------------------------------------------

// Everything a page can make the engine put over the window of its own. The
// shop and the start page keep the engine's UI (the shop's print() its print
// window, for its A4 invoices); strangers get none of it. Who of the trusted
// gets each: the top-level document only, or every document of theirs,
// frames included.
enum class EngineUi {
  kScriptDialog,      // alert, confirm, prompt, the question before leaving
  kPermissionPrompt,  // notifications, location, camera, microphone, clipboard ... (permission)
  kPrint,             // window.print()
  kFileChooser,       // <input type=file>, showOpenFilePicker and its kin
  kColorChooser,      // <input type=color>, the eyedropper
  kDateChooser,       // <input type=date, time, datetime-local, month, week>
  kContextMenu,       // the menu of a right click or the menu key
  kFullscreen,        // requestFullscreen, a video's own full screen
  kPointerLock,       // requestPointerLock
  kShareSheet,        // navigator.share
  kCredentials,       // navigator.credentials: security keys, Windows Hello, saved passwords
  kPaymentSheet,      // PaymentRequest.show
  kDeviceChooser,     // Bluetooth, USB, HID and serial port choosers
  kPictureInPicture,  // a video or a document in a window of its own over the desktop
};

enum class EngineUiReach { kTopLevel, kEveryDocument };

struct EngineUiRule {
  EngineUi ui;
  EngineUiReach reach;
  // Script that takes the UI away from the document it runs in, before the
  // document's own scripts run (engine_ui_script); empty where each engine's
  // own event answers it (dialogs, permission prompts).
  std::string_view silencer;
};

// The table, one row per EngineUi.
std::span<const EngineUiRule> engine_ui_rules();

// Whether a document (by its own origin) may have the engine show `ui`.
bool shows_engine_ui(EngineUi ui, std::string_view document_origin, bool top_level,
                     const PageScope& scope);

// The script that every document runs before its own (both engines run it in
// every document they create, frames included): in a document that may not
// have them, the rows' silencers take the engine's UI away (print() does
// nothing; the pickers, the context menu, full screen, pointer lock and the
// rest never open). The scope's origins are written into the text: build it
// again when the scope changes.
std::string engine_ui_script(const PageScope& scope);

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
