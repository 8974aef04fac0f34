#include "lib/page_rules.h"

#include <array>

#include "lib/ascii.h"
#include "lib/url/url.h"

namespace tevara {

DocumentOwner owner_of(std::string_view document_origin, const PageScope& scope) {
  if (document_origin.empty() || document_origin == "null") return DocumentOwner::kStranger;
  if (document_origin == scope.assets.serialization()) return DocumentOwner::kStartPage;
  if (scope.allowed_origin && document_origin == *scope.allowed_origin) return DocumentOwner::kShop;
  return DocumentOwner::kStranger;
}

// ---- Navigation -------------------------------------------------------------------

NavigationStep main_frame_navigation(NavigationDecision verdict, bool user_gesture) {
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
                                     const PageScope& scope) {
  return main_frame_navigation(decide_navigation(address, scope.allowed_origin, scope.assets),
                               user_gesture);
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
  return top_level && owner_of(document_origin, scope) != DocumentOwner::kStranger;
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

DownloadStep download(std::string_view document_origin, const PageScope& scope) {
  return owner_of(document_origin, scope) == DocumentOwner::kShop ? DownloadStep::kAskWhereToSave
                                                                  : DownloadStep::kCancel;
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
