#include "lib/page_rules.h"

#include <algorithm>
#include <array>

#include "lib/ascii.h"
#include "lib/page_caller.h"
#include "lib/script_string.h"
#include "lib/url/url.h"

namespace tevara {

DocumentOwner owner_of(std::string_view document_origin, const PageScope& scope) {
  if (document_origin.empty() || document_origin == "null") return DocumentOwner::kStranger;
  if (document_origin == scope.assets.serialization()) return DocumentOwner::kStartPage;
  if (scope.allowed_origin && document_origin == *scope.allowed_origin) return DocumentOwner::kShop;
  return DocumentOwner::kStranger;
}

// ---- Who asks ----------------------------------------------------------------------

Initiator initiator_of(DocumentOwner owner) {
  switch (owner) {
    case DocumentOwner::kShop:
      return Initiator::kShop;
    case DocumentOwner::kStartPage:
      return Initiator::kStartPage;
    case DocumentOwner::kStranger:
      break;
  }
  return Initiator::kStranger;
}

Initiator request_initiator(std::string_view address, const RequestEvidence& evidence,
                            const PageScope& scope) {
  if (evidence.shells_own) return Initiator::kWindow;
  const std::string target = address_origin(address, scope.assets);
  if (evidence.fetch_site == "same-origin") return initiator_of(owner_of(target, scope));
  if (evidence.fetch_site == "none") return Initiator::kWindow;
  if (evidence.referrer)
    return initiator_of(owner_of(address_origin(*evidence.referrer, scope.assets), scope));
  const DocumentOwner target_owner = owner_of(target, scope);
  const DocumentOwner shown = owner_of(evidence.current_document, scope);
  if (evidence.fetch_site && target_owner != DocumentOwner::kStranger) {
    // Another origin than the address's asked: not the address's owner.
    return shown != target_owner ? initiator_of(shown) : Initiator::kStranger;
  }
  const std::optional<url::Url> parsed = url::parse(address);
  if (parsed && parsed->scheme() == "blob") return initiator_of(target_owner);
  if (evidence.current_document.empty()) return Initiator::kWindow;
  if (shown == DocumentOwner::kStartPage) return Initiator::kStartPage;
  if (evidence.last_input) return initiator_of(*evidence.last_input);
  return Initiator::kStranger;
}

void NavigationNotices::note(std::string address, DocumentOwner by, Clock::time_point now) {
  if (by == DocumentOwner::kStranger) return;
  std::erase_if(notices_, [now](const Notice& n) { return now - n.at >= kLifetime; });
  if (notices_.size() >= kMost) notices_.erase(notices_.begin());
  notices_.push_back({std::move(address), by, now});
}

Initiator NavigationNotices::take(std::string_view address, Clock::time_point now) {
  std::erase_if(notices_, [now](const Notice& n) { return now - n.at >= kLifetime; });
  const auto it = std::find_if(notices_.begin(), notices_.end(),
                               [address](const Notice& n) { return n.address == address; });
  if (it == notices_.end()) return Initiator::kStranger;
  const DocumentOwner by = it->by;
  notices_.erase(it);
  return initiator_of(by);
}

namespace {

// The trusted origins as a script's array literal.
std::string trusted_origins(const PageScope& scope) {
  std::string trusted = "[" + script_string(scope.assets.serialization());
  if (scope.allowed_origin) trusted += ", " + script_string(*scope.allowed_origin);
  trusted += "]";
  return trusted;
}

// The page's XMLHttpRequest, taken before its own scripts can replace it.
constexpr std::string_view kNoticeScript = R"JS((function () {
  'use strict';
  if (@TRUSTED@.indexOf(window.origin) < 0 || !window.navigation) return;
  var Request = XMLHttpRequest;
  var open = Request.prototype.open;
  var send = Request.prototype.send;
  var notices = @NOTICE_URL@;
  navigation.addEventListener('navigate', function (event) {
    if (event.hashChange) return;
    var request = new Request();
    try {
      open.call(request, 'POST', notices, false);
      send.call(request, event.destination.url);
    } catch (e) {}
  });
})();)JS";

void replace_key(std::string& text, std::string_view key, std::string_view value) {
  text.replace(text.find(key), key.size(), value);
}

}  // namespace

std::string navigation_notice_script(const PageScope& scope) {
  std::string script(kNoticeScript);
  replace_key(script, "@TRUSTED@", trusted_origins(scope));
  replace_key(script, "@NOTICE_URL@", script_string(scope.assets.address(kNavigationNoticePath)));
  return script;
}

std::optional<NavigationNotice> read_navigation_notice(const NoticeRequest& request,
                                                       const PageScope& scope) {
  if (request.method != "POST") return std::nullopt;
  const std::optional<url::Url> address = url::parse(request.address);
  if (!address || !scope.assets.is_origin_of(*address) ||
      address->pathname() != kNavigationNoticePath || !address->search().empty()) {
    return std::nullopt;
  }
  if (request.body.empty() || request.body.size() > kMaxNoticeAddress ||
      !url::parse(request.body)) {
    return std::nullopt;
  }
  const std::string caller =
      page_caller(request.origin_header, request.referer_header, scope.assets);
  return NavigationNotice{.address = std::string(request.body), .by = owner_of(caller, scope)};
}

// ---- Navigation -------------------------------------------------------------------

NavigationStep main_frame_navigation(NavigationDecision verdict, bool user_gesture,
                                     Initiator initiator) {
  if (initiator == Initiator::kStranger) return NavigationStep::kStay;
  switch (verdict) {
    case NavigationDecision::kAllow:
      return NavigationStep::kLoad;
    case NavigationDecision::kOpenExternally:
      return user_gesture ? NavigationStep::kOpenInBrowser : NavigationStep::kStay;
    case NavigationDecision::kRefuse:
      break;
  }
  return NavigationStep::kStay;
}

NavigationStep main_frame_navigation(std::string_view address, bool user_gesture,
                                     Initiator initiator, const PageScope& scope) {
  return main_frame_navigation(decide_navigation(address, scope.allowed_origin, scope.assets),
                               user_gesture, initiator);
}

NavigationStep frame_navigation(NavigationDecision verdict) {
  return verdict == NavigationDecision::kRefuse ? NavigationStep::kStay : NavigationStep::kLoad;
}

NavigationStep frame_navigation(std::string_view address, const PageScope& scope) {
  return frame_navigation(decide_navigation(address, scope.allowed_origin, scope.assets));
}

NavigationStep new_window(std::string_view address, bool user_gesture, const PageScope& scope) {
  if (!user_gesture) return NavigationStep::kStay;
  const std::optional<url::Url> parsed = url::parse(address);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) {
    return NavigationStep::kStay;
  }
  if (scope.assets.is_host_of(*parsed)) return NavigationStep::kStay;
  return NavigationStep::kOpenInBrowser;
}

bool GestureGate::admit(bool user_gesture, Clock::time_point now) {
  if (!user_gesture) return false;
  if (sees_input_) {
    if (!fresh_input_) return false;
    fresh_input_ = false;
    return true;
  }
  if (last_opening_ && now - *last_opening_ < kGestureSpacing) return false;
  last_opening_ = now;
  return true;
}

// ---- The desktop object, dialogs, downloads ------------------------------------------

bool gets_shell_objects(std::string_view document_origin, bool top_level, const PageScope& scope) {
  return top_level && owner_of(document_origin, scope) != DocumentOwner::kStranger;
}

bool shows_script_dialog(std::string_view document_origin, bool top_level, const PageScope& scope) {
  return shows_engine_ui(EngineUi::kScriptDialog, document_origin, top_level, scope);
}

ScriptDialogAnswer unshown_dialog_answer(ScriptDialogKind kind) {
  switch (kind) {
    case ScriptDialogKind::kAlert:
    case ScriptDialogKind::kBeforeUnload:
      return {.accepted = true, .text = std::nullopt};
    case ScriptDialogKind::kConfirm:
    case ScriptDialogKind::kPrompt:
      break;
  }
  return {.accepted = false, .text = std::nullopt};
}

DownloadStep download(Initiator started_by) {
  return started_by == Initiator::kShop ? DownloadStep::kAskWhereToSave : DownloadStep::kCancel;
}

std::string offered_file_name(std::string_view suggested) {
  if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
    suggested.remove_prefix(slash + 1);
  }
  std::string name;
  for (const char c : suggested) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) continue;
    if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos) continue;
    name += c;
  }
  const auto first = name.find_first_not_of(". ");
  if (first == std::string::npos) return "download";
  name.erase(0, first);
  name.erase(name.find_last_not_of(". ") + 1);
  return name;
}

// ---- Permissions -------------------------------------------------------------------

PermissionAnswer permission(std::string_view requesting_origin, PermissionKind kind,
                            const PageScope& scope) {
  // Permission prompts reach every document of the trusted (EngineUi::kPermissionPrompt).
  const DocumentOwner owner = owner_of(requesting_origin, scope);
  // The start page probes the saved server wherever it is, on this machine
  // or on the shop's network, before it hands the window over.
  if (owner == DocumentOwner::kStartPage && kind != PermissionKind::kOther) {
    return {.state = PermissionState::kAllow, .saved_in_profile = false};
  }
  if (owner != DocumentOwner::kShop) {
    return {.state = PermissionState::kDeny, .saved_in_profile = false};
  }
  switch (kind) {
    case PermissionKind::kLoopbackNetwork:
      return {.state = PermissionState::kAllow, .saved_in_profile = true};
    case PermissionKind::kLocalNetwork:
      return {.state = PermissionState::kDeny, .saved_in_profile = false};
    case PermissionKind::kOther:
      break;
  }
  return {.state = PermissionState::kEngineDefault, .saved_in_profile = false};
}

// ---- The engine's own UI -----------------------------------------------------------

namespace {

// Each silencer runs inside engine_ui_script's function, where `fix(object,
// name, value)` puts a value in place for good, `refuse` is a function that
// answers NotAllowedError, `refuseOn(type, names)` makes those methods of a
// type's prototype refuse where the engine has them, and `pickers` names the
// input types whose picker the document may not open (kept shut by the
// script's end).
constexpr EngineUiRule kEngineUi[] = {
    {EngineUi::kScriptDialog, EngineUiReach::kTopLevel, ""},
    {EngineUi::kPermissionPrompt, EngineUiReach::kEveryDocument, ""},
    {EngineUi::kPrint, EngineUiReach::kTopLevel, "fix(window, 'print', function () {});\n"},
    {EngineUi::kFileChooser, EngineUiReach::kEveryDocument,
     "pickers.file = true;\n"
     "['showOpenFilePicker', 'showSaveFilePicker', 'showDirectoryPicker'].forEach(\n"
     "  function (name) { if (name in window) fix(window, name, refuse); });\n"},
    {EngineUi::kColorChooser, EngineUiReach::kEveryDocument,
     "pickers.color = true;\n"
     "refuseOn(window.EyeDropper, ['open']);\n"},
    {EngineUi::kDateChooser, EngineUiReach::kEveryDocument,
     "['date', 'time', 'datetime-local', 'month', 'week'].forEach(\n"
     "  function (type) { pickers[type] = true; });\n"},
    {EngineUi::kContextMenu, EngineUiReach::kEveryDocument,
     "if (window.addEventListener) {\n"
     "  window.addEventListener('contextmenu', function (e) { e.preventDefault(); }, true);\n"
     "}\n"},
    {EngineUi::kFullscreen, EngineUiReach::kEveryDocument,
     "refuseOn(window.Element,\n"
     "         ['requestFullscreen', 'webkitRequestFullscreen', 'webkitRequestFullScreen']);\n"
     "refuseOn(window.HTMLVideoElement, ['webkitEnterFullscreen', 'webkitEnterFullScreen']);\n"},
    {EngineUi::kPointerLock, EngineUiReach::kEveryDocument,
     "refuseOn(window.Element, ['requestPointerLock']);\n"},
    {EngineUi::kShareSheet, EngineUiReach::kEveryDocument,
     "refuseOn(window.Navigator, ['share']);\n"},
    {EngineUi::kCredentials, EngineUiReach::kEveryDocument,
     "refuseOn(window.CredentialsContainer, ['get', 'create', 'store']);\n"},
    {EngineUi::kPaymentSheet, EngineUiReach::kEveryDocument,
     "refuseOn(window.PaymentRequest, ['show']);\n"},
    {EngineUi::kDeviceChooser, EngineUiReach::kEveryDocument,
     "refuseOn(window.Bluetooth, ['requestDevice']);\n"
     "refuseOn(window.USB, ['requestDevice']);\n"
     "refuseOn(window.HID, ['requestDevice']);\n"
     "refuseOn(window.Serial, ['requestPort']);\n"},
    {EngineUi::kPictureInPicture, EngineUiReach::kEveryDocument,
     "refuseOn(window.HTMLVideoElement,\n"
     "         ['requestPictureInPicture', 'webkitSetPresentationMode']);\n"
     "refuseOn(window.DocumentPictureInPicture, ['requestWindow']);\n"},
};

const EngineUiRule& rule_of(EngineUi ui) {
  return *std::find_if(std::begin(kEngineUi), std::end(kEngineUi),
                       [ui](const EngineUiRule& rule) { return rule.ui == ui; });
}

// Around the silencers: the helpers they use, and then the pickers kept shut
// whichever way they would open (a click, a press, a key, script's click(),
// showPicker() and dispatchEvent(), on the input itself or on its label),
// with every shadow root open so that the input is seen inside one.
constexpr std::string_view kEngineUiHead = R"JS((function () {
  'use strict';
  var trusted = @TRUSTED@.indexOf(window.origin) >= 0;
  var topLevel = window === window.top;
  if (trusted && topLevel) return;
  function fix(object, name, value) {
    if (!object) return;
    try {
      Object.defineProperty(object, name, { value: value, writable: false, configurable: false,
                                            enumerable: false });
    } catch (e) {}
  }
  function refuse() {
    return Promise.reject(new DOMException('The window does not allow this', 'NotAllowedError'));
  }
  function refuseOn(type, names) {
    if (!type) return;
    names.forEach(function (name) { if (type.prototype[name]) fix(type.prototype, name, refuse); });
  }
  var pickers = {};
)JS";

constexpr std::string_view kEngineUiTail = R"JS(  function picker(node) {
    return !!node && node.localName === 'input' && pickers[String(node.type).toLowerCase()] === true;
  }
  if (Object.keys(pickers).length === 0 || !window.HTMLElement || !window.addEventListener) return;
  function shut(event) {
    var node = event.composedPath ? event.composedPath()[0] : event.target;
    if (!picker(node) || (event.type === 'keydown' && event.key === 'Tab')) return;
    event.preventDefault();
    event.stopImmediatePropagation();
  }
  ['click', 'mousedown', 'pointerdown', 'keydown', 'keyup'].forEach(function (type) {
    window.addEventListener(type, shut, true);
  });
  var click = HTMLElement.prototype.click;
  fix(HTMLElement.prototype, 'click', function () {
    if (!picker(this)) return click.call(this);
  });
  var showPicker = HTMLInputElement.prototype.showPicker;
  if (showPicker) {
    fix(HTMLInputElement.prototype, 'showPicker', function () {
      if (picker(this)) throw new DOMException('The window does not allow this', 'NotAllowedError');
      return showPicker.call(this);
    });
  }
  var dispatch = EventTarget.prototype.dispatchEvent;
  fix(EventTarget.prototype, 'dispatchEvent', function (event) {
    if (picker(this) && event && event.type === 'click') return false;
    return dispatch.call(this, event);
  });
  var attachShadow = Element.prototype.attachShadow;
  if (attachShadow) {
    fix(Element.prototype, 'attachShadow', function (init) {
      return attachShadow.call(this, Object.assign({}, init, { mode: 'open' }));
    });
  }
})();)JS";

}  // namespace

std::span<const EngineUiRule> engine_ui_rules() {
  return kEngineUi;
}

bool shows_engine_ui(EngineUi ui, std::string_view document_origin, bool top_level,
                     const PageScope& scope) {
  if (owner_of(document_origin, scope) == DocumentOwner::kStranger) return false;
  return top_level || rule_of(ui).reach == EngineUiReach::kEveryDocument;
}

std::string engine_ui_script(const PageScope& scope) {
  std::string script(kEngineUiHead);
  replace_key(script, "@TRUSTED@", trusted_origins(scope));
  // Strangers lose everything; the trusted, in frames, what is for their
  // top-level document only.
  std::string every;
  std::string top_level;
  for (const EngineUiRule& rule : kEngineUi) {
    if (rule.silencer.empty()) continue;
    (rule.reach == EngineUiReach::kEveryDocument ? every : top_level) += rule.silencer;
  }
  const auto indent = [](std::string_view text, std::string_view by) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = std::min(text.find('\n', at), text.size() - 1);
      out += by;
      out += text.substr(at, end - at + 1);
      at = end + 1;
    }
    return out;
  };
  script += "  if (!trusted) {\n" + indent(every, "    ") + "  }\n";
  script += indent(top_level, "  ");
  script += kEngineUiTail;
  return script;
}

// ---- The asset host's request filter -----------------------------------------------

std::vector<std::string> asset_request_filters(const AssetOrigin& assets) {
  // Before the host: the scheme's "://" or the end of the user info; after
  // it: the end of the address, its path, port, query or fragment, or the
  // trailing dots of its resolver's spelling (and whatever follows them: a
  // longer name that begins so is answered elsewhere, by route_page_request).
  std::vector<std::string> patterns;
  for (const std::string_view before : {"*://", "*@"}) {
    for (const std::string_view after : {"", "/*", ":*", "?*", "#*", ".*"}) {
      std::string pattern(before);
      pattern += assets.host;
      pattern += after;
      patterns.push_back(std::move(pattern));
    }
  }
  return patterns;
}

bool wildcard_matches(std::string_view pattern, std::string_view text) {
  // Greedy matching with a return to the last star.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && ascii_lower(pattern[p]) == ascii_lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace tevara
