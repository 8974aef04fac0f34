#include "lib/page_rules.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(download(c.origin, scope), c.owner == DocumentOwner::kShop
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
    EXPECT_EQ(main_frame_navigation(c.address, true, scope), c.gesture) << c.address;
    EXPECT_EQ(main_frame_navigation(c.address, false, scope), c.no_gesture) << c.address;
    EXPECT_EQ(frame_navigation(c.address, scope), c.frame) << c.address;
    EXPECT_EQ(new_window(c.address, true, scope), c.new_window) << c.address;
    EXPECT_EQ(new_window(c.address, false, scope), S::kStay) << c.address;
  }
  // Where the assets are on http, a new window never takes the asset host
  // to the default browser either.
  EXPECT_EQ(new_window("http://tevara.localhost/index.html", true, shop_scope(kHttpAssets)),
            S::kStay);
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
