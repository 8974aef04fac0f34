// What the shell and its navigation guard (the web extension in this folder)
// say to each other. The shell sends each page, before it answers a
// navigation of that page, the inputs of the navigation rule.
#pragma once

namespace tevara::platform::navigation_guard {

// Message name, and its parameters: the asset scheme, the asset host, the
// allowed server origin (nothing when there is none) and the address that
// the shell itself loads next in the main frame (nothing when it loads
// none). The guard answers each with a message of the same name and no
// parameters; a page whose process has no guard leaves it unhandled.
inline constexpr char kRuleMessage[] = "tevara.navigation-rule";
inline constexpr char kRuleType[] = "(ssmsms)";

// What the guard tells the shell. The user pressed in a document (a pointer,
// a key, a touch): whose, as a tevara::DocumentOwner number. And the main
// frame shows a stranger's document that no request brought (about:blank,
// which a stranger's frame navigated the window to): the shell takes the
// window back.
inline constexpr char kInputMessage[] = "tevara.input";
inline constexpr char kInputType[] = "(u)";
inline constexpr char kStrangerDocumentMessage[] = "tevara.stranger-document";

// The guard's start data (the web extensions' initialization data): the
// asset scheme, the asset host, and whether the pages' console messages go
// to the standard error stream (a developer build).
inline constexpr char kStartType[] = "(ssb)";

// Where the guard sends a main-frame request that the rule does not allow,
// instead of its own address: <asset scheme>://<asset host><kStopPath>?<the
// address, percent-encoded>. The shell fails that load, so the window stays
// on its page, and learns the address from it.
inline constexpr char kStopPath[] = "/__navigation-stopped";
// The same for a main-frame navigation that a stranger started: the shell
// fails it too, and opens nothing whatever its address.
inline constexpr char kRefusedPath[] = "/__navigation-refused";

// The folder beside the executable that holds the web extension in the
// build folder; an installed shell finds it in the folder that the build's
// install prefix names (TEVARA_NAVIGATION_GUARD_DIR).
inline constexpr char kFolder[] = "web-extensions";

}  // namespace tevara::platform::navigation_guard
