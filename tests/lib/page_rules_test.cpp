#include "lib/page_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "lib/url/url.h"

namespace tevara {
namespace {

using S = NavigationStep;

constexpr AssetOrigin kOwnScheme{.scheme = "tevara", .host = "tevara.localhost"};
constexpr AssetOrigin kHttpAssets{.scheme = "http", .host = "tevara.localhost"};

PageScope shop_scope(const AssetOrigin& assets) {
  return PageScope{.assets = assets, .allowed_origin = "https://shop.example"};
}

// Who is who, by the document's own origin, on both kinds of asset origin.
TEST(PageRules, OwnersAndWhatTheyGet) {
  struct Case {
    const char* origin;
    const AssetOrigin* assets;
    DocumentOwner owner;
  };
  const Case cases[] = {
      {"https://shop.example", &kOwnScheme, DocumentOwner::kShop},
      {"https://shop.example", &kHttpAssets, DocumentOwner::kShop},
      {"tevara://tevara.localhost", &kOwnScheme, DocumentOwner::kStartPage},
      {"http://tevara.localhost", &kHttpAssets, DocumentOwner::kStartPage},
      // The asset host in another form is a stranger: a loopback program.
      {"http://tevara.localhost:8123", &kHttpAssets, DocumentOwner::kStranger},
      {"http://tevara.localhost", &kOwnScheme, DocumentOwner::kStranger},
      {"https://shop.example:8443", &kOwnScheme, DocumentOwner::kStranger},
      {"http://shop.example", &kOwnScheme, DocumentOwner::kStranger},
      {"https://ads.example", &kOwnScheme, DocumentOwner::kStranger},
      {"null", &kOwnScheme, DocumentOwner::kStranger},
      {"", &kOwnScheme, DocumentOwner::kStranger},
  };
  for (const Case& c : cases) {
    const PageScope scope = shop_scope(*c.assets);
    EXPECT_EQ(owner_of(c.origin, scope), c.owner) << c.origin;
    const bool trusted = c.owner != DocumentOwner::kStranger;
    EXPECT_EQ(gets_shell_objects(c.origin, true, scope), trusted) << c.origin;
    EXPECT_EQ(shows_script_dialog(c.origin, true, scope), trusted) << c.origin;
    // A frame gets nothing and shows nothing, whoever's it is.
    EXPECT_FALSE(gets_shell_objects(c.origin, false, scope)) << c.origin;
    EXPECT_FALSE(shows_script_dialog(c.origin, false, scope)) << c.origin;
    EXPECT_EQ(download(initiator_of(c.owner)), c.owner == DocumentOwner::kShop
                                                   ? DownloadStep::kAskWhereToSave
                                                   : DownloadStep::kCancel)
        << c.origin;
  }
  // Without an allowed origin only the start page is trusted; "null" is never one.
  const PageScope none{.assets = kOwnScheme, .allowed_origin = std::nullopt};
  EXPECT_EQ(owner_of("https://shop.example", none), DocumentOwner::kStranger);
  const PageScope null_origin{.assets = kOwnScheme, .allowed_origin = "null"};
  EXPECT_EQ(owner_of("null", null_origin), DocumentOwner::kStranger);
}

TEST(PageRules, NavigationsAndNewWindows) {
  struct Case {
    const char* address;
    S gesture;     // main frame, with a user gesture
    S no_gesture;  // main frame, without one
    S frame;
    S new_window;  // with a gesture (without one: always kStay)
  };
  const Case cases[] = {
      {"https://shop.example/pos", S::kLoad, S::kLoad, S::kLoad, S::kOpenInBrowser},
      {"tevara://tevara.localhost/index.html", S::kLoad, S::kLoad, S::kLoad, S::kStay},
      {"about:blank", S::kLoad, S::kLoad, S::kLoad, S::kStay},
      {"https://other.example/", S::kOpenInBrowser, S::kStay, S::kLoad, S::kOpenInBrowser},
      {"http://shop.example/", S::kOpenInBrowser, S::kStay, S::kLoad, S::kOpenInBrowser},
      // The asset host in another form: refused everywhere, opens nothing.
      {"http://tevara.localhost:8123/", S::kStay, S::kStay, S::kStay, S::kStay},
      {"http://x@tevara.localhost/", S::kStay, S::kStay, S::kStay, S::kStay},
      {"https://tevara.localhost/", S::kStay, S::kStay, S::kStay, S::kStay},
      {"tevara://tevara.localhost:1/", S::kStay, S::kStay, S::kStay, S::kStay},
      {"mailto:a@shop.example", S::kStay, S::kStay, S::kStay, S::kStay},
      {"javascript:alert(1)", S::kStay, S::kStay, S::kStay, S::kStay},
      {"not an address", S::kStay, S::kStay, S::kStay, S::kStay},
  };
  const PageScope scope = shop_scope(kOwnScheme);
  for (const Case& c : cases) {
    for (const Initiator by : {Initiator::kShop, Initiator::kStartPage, Initiator::kWindow}) {
      EXPECT_EQ(main_frame_navigation(c.address, true, by, scope), c.gesture) << c.address;
      EXPECT_EQ(main_frame_navigation(c.address, false, by, scope), c.no_gesture) << c.address;
    }
    // A stranger's frame never moves the window, nor opens anything.
    EXPECT_EQ(main_frame_navigation(c.address, true, Initiator::kStranger, scope), S::kStay)
        << c.address;
    EXPECT_EQ(main_frame_navigation(c.address, false, Initiator::kStranger, scope), S::kStay)
        << c.address;
    EXPECT_EQ(frame_navigation(c.address, scope), c.frame) << c.address;
    EXPECT_EQ(new_window(c.address, true, scope), c.new_window) << c.address;
    EXPECT_EQ(new_window(c.address, false, scope), S::kStay) << c.address;
  }
  // Where the assets are on http, a new window never takes the asset host
  // to the default browser either.
  EXPECT_EQ(new_window("http://tevara.localhost/index.html", true, shop_scope(kHttpAssets)),
            S::kStay);
}

// Who asked for a main-frame request, from what WebKitGTK tells about it.
TEST(PageRules, WhoAsksForARequest) {
  const PageScope scope = shop_scope(kOwnScheme);
  constexpr std::string_view kShopPage = "https://shop.example";
  constexpr std::string_view kStart = "tevara://tevara.localhost";
  using I = Initiator;
  using O = DocumentOwner;
  struct Case {
    const char* what;
    const char* address;
    RequestEvidence evidence;
    I initiator;
  };
  const Case cases[] = {
      {"the shop's own scripted navigation",
       "https://shop.example/next",
       {.referrer = "https://shop.example/",
        .fetch_site = "same-origin",
        .current_document = kShopPage},
       I::kShop},
      {"the shop's own, without a referrer",
       "https://shop.example/next",
       {.fetch_site = "same-origin", .current_document = kShopPage},
       I::kShop},
      {"an advert's frame moving the window to a shop address",
       "https://shop.example/?void_sale=1",
       {.referrer = "https://ads.example/",
        .fetch_site = "cross-site",
        .current_document = kShopPage},
       I::kStranger},
      {"the same without a referrer",
       "https://shop.example/?void_sale=1",
       {.fetch_site = "cross-site", .current_document = kShopPage, .last_input = O::kShop},
       I::kStranger},
      {"a same-site stranger",
       "https://shop.example/",
       {.fetch_site = "same-site", .current_document = kShopPage},
       I::kStranger},
      {"the start page handing the window over",
       "https://shop.example/",
       {.fetch_site = "cross-site", .current_document = kStart},
       I::kStartPage},
      {"a reload or a history step",
       "https://shop.example/",
       {.fetch_site = "none", .current_document = kShopPage},
       I::kWindow},
      {"the shell's own load",
       "tevara://tevara.localhost/index.html?sent_back=1",
       {.current_document = kShopPage, .shells_own = true},
       I::kWindow},
      {"the window's first document",
       "tevara://tevara.localhost/index.html",
       {.current_document = ""},
       I::kWindow},
      {"a stranger moving the window to the start page",
       "tevara://tevara.localhost/index.html",
       {.current_document = kShopPage, .last_input = O::kStranger},
       I::kStranger},
      {"... with no input at all",
       "tevara://tevara.localhost/index.html",
       {.current_document = kShopPage},
       I::kStranger},
      {"a clicked shop link without a referrer",
       "http://other.example/",
       {.current_document = kShopPage, .last_input = O::kShop},
       I::kShop},
      {"a clicked advert link without a referrer",
       "http://other.example/",
       {.current_document = kShopPage, .last_input = O::kStranger},
       I::kStranger},
      {"a stranger's referrer wins over the input",
       "http://other.example/",
       {.referrer = "https://ads.example/x", .current_document = kShopPage, .last_input = O::kShop},
       I::kStranger},
      {"a shop link to another site",
       "https://other.example/",
       {.referrer = "https://shop.example/",
        .fetch_site = "cross-site",
        .current_document = kShopPage},
       I::kShop},
      {"a link of the start page",
       "https://other.example/",
       {.fetch_site = "cross-site", .current_document = kStart},
       I::kStartPage},
      {"the shop's blob",
       "blob:https://shop.example/5c7e",
       {.current_document = kShopPage},
       I::kShop},
      {"a stranger's blob",
       "blob:https://ads.example/5c7e",
       {.current_document = kShopPage, .last_input = O::kShop},
       I::kStranger},
      {"a referrer that is no address",
       "https://shop.example/",
       {.referrer = "not an address", .current_document = kShopPage},
       I::kStranger},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(request_initiator(c.address, c.evidence, scope), c.initiator) << c.what;
  }
}

TEST(PageRules, NavigationNotices) {
  using namespace std::chrono_literals;
  const NavigationNotices::Clock::time_point t0{};
  NavigationNotices notices;
  notices.note("https://shop.example/next", DocumentOwner::kShop, t0);
  notices.note("https://ads.example/", DocumentOwner::kStranger, t0);
  notices.note("https://shop.example/", DocumentOwner::kStartPage, t0);
  EXPECT_EQ(notices.take("https://ads.example/", t0), Initiator::kStranger) << "not kept";
  EXPECT_EQ(notices.take("https://shop.example/next#top", t0), Initiator::kStranger)
      << "exactly its address";
  EXPECT_EQ(notices.take("https://shop.example/next", t0 + 1s), Initiator::kShop);
  EXPECT_EQ(notices.take("https://shop.example/next", t0 + 1s), Initiator::kStranger)
      << "one navigation each";
  EXPECT_EQ(notices.take("https://shop.example/", t0 + NavigationNotices::kLifetime),
            Initiator::kStranger)
      << "too old";
  for (std::size_t i = 0; i <= NavigationNotices::kMost; ++i) {
    notices.note("https://shop.example/" + std::to_string(i), DocumentOwner::kShop, t0);
  }
  EXPECT_EQ(notices.take("https://shop.example/0", t0), Initiator::kStranger) << "the oldest went";
  EXPECT_EQ(notices.take("https://shop.example/1", t0), Initiator::kShop);
}

// A notice is read from what the engine reported for its request; the
// announcer is the caller that the engine names, never what the page says.
TEST(PageRules, NoticeRequests) {
  const PageScope scope = shop_scope(kHttpAssets);
  const std::string at = "http://tevara.localhost/__tevara__/navigating";
  struct Case {
    const char* what;
    NoticeRequest request;
    std::optional<DocumentOwner> by;  // none: not a notice
  };
  const std::string long_address = "https://shop.example/" + std::string(kMaxNoticeAddress, 'a');
  const Case cases[] = {
      {"the shop's",
       {.method = "POST",
        .address = at,
        .origin_header = "https://shop.example",
        .body = "https://shop.example/next"},
       DocumentOwner::kShop},
      {"the start page's, by its referrer",
       {.method = "POST",
        .address = at,
        .referer_header = "http://tevara.localhost/index.html",
        .body = "https://shop.example/"},
       DocumentOwner::kStartPage},
      {"a stranger's",
       {.method = "POST",
        .address = at,
        .origin_header = "https://ads.example",
        .body = "https://shop.example/"},
       DocumentOwner::kStranger},
      {"a sandboxed document's",
       {.method = "POST",
        .address = at,
        .origin_header = "null",
        .referer_header = "https://shop.example/",
        .body = "https://shop.example/"},
       DocumentOwner::kStranger},
      {"no caller",
       {.method = "POST", .address = at, .body = "https://shop.example/"},
       DocumentOwner::kStranger},
      {"a GET",
       {.method = "GET",
        .address = at,
        .origin_header = "https://shop.example",
        .body = "https://shop.example/"},
       std::nullopt},
      {"another path",
       {.method = "POST",
        .address = "http://tevara.localhost/__tevara__/navigating/x",
        .origin_header = "https://shop.example",
        .body = "https://shop.example/"},
       std::nullopt},
      {"a query",
       {.method = "POST",
        .address = at + "?x",
        .origin_header = "https://shop.example",
        .body = "https://shop.example/"},
       std::nullopt},
      {"the asset host on a port",
       {.method = "POST",
        .address = "http://tevara.localhost:8080/__tevara__/navigating",
        .origin_header = "https://shop.example",
        .body = "https://shop.example/"},
       std::nullopt},
      {"no address",
       {.method = "POST",
        .address = at,
        .origin_header = "https://shop.example",
        .body = "not an address"},
       std::nullopt},
      {"an empty body",
       {.method = "POST", .address = at, .origin_header = "https://shop.example"},
       std::nullopt},
      {"too long",
       {.method = "POST",
        .address = at,
        .origin_header = "https://shop.example",
        .body = long_address},
       std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<NavigationNotice> notice = read_navigation_notice(c.request, scope);
    ASSERT_EQ(notice.has_value(), c.by.has_value()) << c.what;
    if (!notice) continue;
    EXPECT_EQ(notice->by, *c.by) << c.what;
    EXPECT_EQ(notice->address, c.request.body) << c.what;
  }
  const std::string script = navigation_notice_script(scope);
  EXPECT_NE(
      script.find(R"(["http://tevara.localhost", "https://shop.example"].indexOf(window.origin))"),
      std::string::npos);
  EXPECT_NE(script.find(R"("http://tevara.localhost/__tevara__/navigating")"), std::string::npos);
}

// The engine's UI: one row each; the trusted keep it (print() and dialogs in
// their top-level document only), strangers get none.
TEST(PageRules, EngineUi) {
  const PageScope scope = shop_scope(kOwnScheme);
  const std::span<const EngineUiRule> rules = engine_ui_rules();
  for (int ui = 0; ui <= static_cast<int>(EngineUi::kPictureInPicture); ++ui) {
    const auto rows = std::count_if(rules.begin(), rules.end(), [ui](const EngineUiRule& rule) {
      return rule.ui == static_cast<EngineUi>(ui);
    });
    EXPECT_EQ(rows, 1) << ui;
  }
  for (const EngineUiRule& rule : rules) {
    const bool top_only = rule.ui == EngineUi::kPrint || rule.ui == EngineUi::kScriptDialog;
    EXPECT_EQ(rule.reach == EngineUiReach::kTopLevel, top_only) << static_cast<int>(rule.ui);
    for (const char* trusted : {"https://shop.example", "tevara://tevara.localhost"}) {
      EXPECT_TRUE(shows_engine_ui(rule.ui, trusted, true, scope));
      EXPECT_EQ(shows_engine_ui(rule.ui, trusted, false, scope), !top_only);
    }
    for (const char* stranger : {"https://ads.example", "null", "", "http://tevara.localhost"}) {
      EXPECT_FALSE(shows_engine_ui(rule.ui, stranger, true, scope));
      EXPECT_FALSE(shows_engine_ui(rule.ui, stranger, false, scope));
    }
  }
  // The script names both trusted origins, and silences what is for the
  // top-level document only even in the trusted's frames.
  const std::string script = engine_ui_script(scope);
  EXPECT_NE(script.find(
                R"(["tevara://tevara.localhost", "https://shop.example"].indexOf(window.origin))"),
            std::string::npos);
  const std::size_t strangers_only = script.find("if (!trusted) {");
  const std::size_t print = script.find("fix(window, 'print'");
  const std::size_t context_menu = script.find("'contextmenu'");
  ASSERT_NE(strangers_only, std::string::npos);
  ASSERT_NE(print, std::string::npos);
  ASSERT_NE(context_menu, std::string::npos);
  const std::size_t strangers_end = script.find("\n  }\n", strangers_only);
  EXPECT_TRUE(context_menu > strangers_only && context_menu < strangers_end);
  EXPECT_GT(print, strangers_end);
  const PageScope none{.assets = kOwnScheme, .allowed_origin = std::nullopt};
  EXPECT_NE(engine_ui_script(none).find(R"(["tevara://tevara.localhost"].indexOf)"),
            std::string::npos);
}

TEST(PageRules, OncePerGesture) {
  using namespace std::chrono_literals;
  const GestureGate::Clock::time_point t0{};
  GestureGate input(/*sees_input=*/true);
  EXPECT_FALSE(input.admit(true, t0)) << "no input seen yet";
  input.note_input();
  EXPECT_FALSE(input.admit(false, t0)) << "no gesture: the input is kept";
  EXPECT_TRUE(input.admit(true, t0));
  EXPECT_FALSE(input.admit(true, t0 + 5s)) << "the gesture was used up";
  input.note_input();
  input.note_input();
  EXPECT_TRUE(input.admit(true, t0 + 6s));
  EXPECT_FALSE(input.admit(true, t0 + 6s));

  GestureGate flagged(/*sees_input=*/false);
  EXPECT_FALSE(flagged.admit(false, t0));
  EXPECT_TRUE(flagged.admit(true, t0));
  EXPECT_FALSE(flagged.admit(true, t0 + 999ms));
  EXPECT_TRUE(flagged.admit(true, t0 + 1000ms));
}

TEST(PageRules, DialogsAnsweredAtOnce) {
  const ScriptDialogAnswer alert = unshown_dialog_answer(ScriptDialogKind::kAlert);
  const ScriptDialogAnswer confirm = unshown_dialog_answer(ScriptDialogKind::kConfirm);
  const ScriptDialogAnswer prompt = unshown_dialog_answer(ScriptDialogKind::kPrompt);
  const ScriptDialogAnswer leave = unshown_dialog_answer(ScriptDialogKind::kBeforeUnload);
  EXPECT_TRUE(alert.accepted);
  EXPECT_FALSE(confirm.accepted);
  EXPECT_FALSE(prompt.accepted);
  EXPECT_EQ(prompt.text, std::nullopt);
  EXPECT_TRUE(leave.accepted) << "a stranger cannot hold the window on its page";
}

TEST(PageRules, OfferedFileNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"invoice.pdf", "invoice.pdf"},
      {"../../.bashrc", "bashrc"},
      {"C:\\Windows\\evil.exe", "evil.exe"},
      {"a<b>c:d\"e|f?g*h.txt", "abcdefgh.txt"},
      {"line\nbreak\t.csv", "linebreak.csv"},
      {" . report.csv. ", "report.csv"},
      {"فاتورة ١.pdf", "فاتورة ١.pdf"},
      {"", "download"},
      {"...", "download"},
      {"dir/", "download"},
  };
  for (const auto& [suggested, offered] : cases) {
    EXPECT_EQ(offered_file_name(suggested), offered) << suggested;
  }
}

TEST(PageRules, Permissions) {
  const PageScope scope = shop_scope(kOwnScheme);
  using K = PermissionKind;
  using P = PermissionState;
  struct Case {
    const char* origin;
    K kind;
    P state;
    bool saved;
  };
  const Case cases[] = {
      {"https://shop.example", K::kLoopbackNetwork, P::kAllow, true},
      {"https://shop.example", K::kLocalNetwork, P::kDeny, false},
      {"https://shop.example", K::kOther, P::kEngineDefault, false},
      {"https://ads.example", K::kLoopbackNetwork, P::kDeny, false},
      {"https://ads.example", K::kOther, P::kDeny, false},
      {"tevara://tevara.localhost", K::kOther, P::kDeny, false},
      {"tevara://tevara.localhost", K::kLoopbackNetwork, P::kAllow, false},
      {"tevara://tevara.localhost", K::kLocalNetwork, P::kAllow, false},
      {"null", K::kOther, P::kDeny, false},
  };
  for (const Case& c : cases) {
    const PermissionAnswer answer = permission(c.origin, c.kind, scope);
    EXPECT_EQ(answer.state, c.state) << c.origin << " " << static_cast<int>(c.kind);
    EXPECT_EQ(answer.saved_in_profile, c.saved) << c.origin << " " << static_cast<int>(c.kind);
  }
}

// The filters catch every address on the asset host, whatever its form, so
// that the shell answers them all (the origin itself, or 404).
TEST(PageRules, RequestFiltersCatchTheWholeAssetHost) {
  const std::vector<std::string> filters = asset_request_filters(kHttpAssets);
  const auto caught = [&](const std::string& address) {
    for (const std::string& filter : filters) {
      if (wildcard_matches(filter, address)) return true;
    }
    return false;
  };
  const char* on_the_host[] = {
      "http://tevara.localhost/index.html",
      "http://tevara.localhost/__tevara__/invoke/get_start_state?x-a=1",
      "https://tevara.localhost/",
      "http://tevara.localhost:8123/",
      "http://x@tevara.localhost/",
      "http://x:y@tevara.localhost:8123/a",
      "http://a%40b@tevara.localhost/",
      "ws://tevara.localhost/socket",
      "http://TEVARA.LOCALHOST/",
      "http://tevara.localhost./",
      "http://tevara.localhost.:8123/a",
      "http://x@tevara.localhost../",
      "http://tevara.localhost.?q",
  };
  for (const char* text : on_the_host) {
    const std::optional<url::Url> address = url::parse(text);
    ASSERT_TRUE(address && kHttpAssets.is_host_of(*address)) << text;
    // What the engine filters is the address it serialises.
    EXPECT_TRUE(caught(address->href())) << address->href();
  }
  // The custom scheme's forms, including those without a path.
  for (const char* text : {"tevara://tevara.localhost", "tevara://tevara.localhost?x",
                           "tevara://u@tevara.localhost#x", "tevara://tevara.localhost:1"}) {
    const std::optional<url::Url> address = url::parse(text);
    ASSERT_TRUE(address && kOwnScheme.is_host_of(*address)) << text;
    bool any = false;
    for (const std::string& filter : asset_request_filters(kOwnScheme)) {
      any = any || wildcard_matches(filter, address->href());
    }
    EXPECT_TRUE(any) << address->href();
  }
  for (const char* elsewhere : {"https://shop.example/", "http://evil.example/tevara.localhost",
                                "http://atevara.localhost/", "http://tevara.localhostx/"}) {
    EXPECT_FALSE(caught(elsewhere)) << elsewhere;
  }
  // A longer name that begins with the host and a dot is caught too, and
  // is not the host: the shell lets the engine fetch it.
  const std::optional<url::Url> longer = url::parse("http://tevara.localhost.evil.example/");
  ASSERT_TRUE(longer);
  EXPECT_TRUE(caught(longer->href()));
  EXPECT_FALSE(kHttpAssets.is_host_of(*longer));
}

TEST(PageRules, Wildcards) {
  EXPECT_TRUE(wildcard_matches("*", ""));
  EXPECT_TRUE(wildcard_matches("*://h/*", "http://h/"));
  EXPECT_TRUE(wildcard_matches("*://h/*", "HTTP://H/a/b"));
  EXPECT_TRUE(wildcard_matches("a*b*c", "aXbYbc"));
  EXPECT_FALSE(wildcard_matches("a*b*c", "aXbYbcd"));
  EXPECT_FALSE(wildcard_matches("*://h", "http://h/"));
  EXPECT_FALSE(wildcard_matches("", "x"));
}

}  // namespace
}  // namespace tevara
