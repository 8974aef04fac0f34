// The page rules against the URL parser: random spellings of the asset host,
// of the allowed server and of names like them (asset_host_spellings.h), each
// judged as an engine reads it; the policy on the text and on the parser's
// canonical form, the frame rule, new windows, the document's owner and the
// request filters must all agree with that reading. fuzz_asset_host runs the
// same check on the fuzzer's choices.
#include <gtest/gtest.h>

#include "asset_host_spellings.h"
#include "url/printable.h"

namespace tevara::spellings {
namespace {

using testing_names::printable;

TEST(AssetHostSpellings, RulesAgreeWithTheCanonicalHost) {
  int failures = 0;
  int asset_host = 0;
  int refused = 0;
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    RandomChoices choices(seed);
    for (int i = 0; i < 25'000 && failures < 20; ++i) {
      const Scope chosen = scope(choices);
      const Spelling s = spell(choices, chosen.server);
      asset_host += names_asset_host(s) && !is_asset_origin(s, chosen.assets) ? 1 : 0;
      refused += expected_navigation(s, chosen) == NavigationDecision::kRefuse ? 1 : 0;
      for (const std::string& wrong : disagreements(s, chosen)) {
        ++failures;
        ADD_FAILURE() << printable(s.text) << " (assets " << chosen.assets.serialization()
                      << ", server " << (chosen.server ? chosen.server->origin : "none")
                      << "): " << wrong;
      }
    }
  }
  // The generator reaches the cases it is for.
  EXPECT_GT(asset_host, 10'000);
  EXPECT_GT(refused, 20'000);
}

// The spellings that went through before: the asset host with a trailing dot,
// with and without a port, as every rule sees it.
TEST(AssetHostSpellings, TrailingDots) {
  const PageScope shop{.assets = kHttpAssets, .allowed_origin = "http://localhost:8080"};
  for (const char* text : {"http://tevara.localhost./", "http://tevara.localhost.:8123/x",
                           "http://TEVARA.localhost./", "http://tevara.localhost%2e/",
                           "http://tevara.localhost\xE3\x80\x82/", "http://u@tevara.localhost./",
                           "https://tevara.localhost./", "http://tevara.localhost../"}) {
    const std::optional<url::Url> address = url::parse(text);
    ASSERT_TRUE(address) << printable(text);
    EXPECT_TRUE(kHttpAssets.is_host_of(*address)) << printable(text);
    EXPECT_FALSE(kHttpAssets.is_origin_of(*address)) << printable(text);
    EXPECT_EQ(main_frame_navigation(text, true, Initiator::kShop, shop), NavigationStep::kStay)
        << printable(text);
    EXPECT_EQ(frame_navigation(text, shop), NavigationStep::kStay) << printable(text);
    EXPECT_EQ(new_window(text, true, shop), NavigationStep::kStay) << printable(text);
    EXPECT_EQ(owner_of(address->origin(), shop), DocumentOwner::kStranger) << printable(text);
    bool caught = false;
    for (const std::string& filter : asset_request_filters(kHttpAssets)) {
      caught = caught || wildcard_matches(filter, address->href());
    }
    EXPECT_TRUE(caught) << address->href();
  }
  // The allowed server with a trailing dot is another origin: the default
  // browser's, never the window's.
  EXPECT_EQ(main_frame_navigation("http://localhost.:8080/", true, Initiator::kShop, shop),
            NavigationStep::kOpenInBrowser);
  EXPECT_EQ(owner_of("http://localhost.:8080", shop), DocumentOwner::kStranger);
}

}  // namespace
}  // namespace tevara::spellings
